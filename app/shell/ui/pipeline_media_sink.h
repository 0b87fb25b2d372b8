// Hands the device-event handlers' media work to the media pipeline.
#pragma once

#include "core/remote_media_sink.h"
#include "media/media_pipeline.h"

#include "rate_follower.h"

#include <atomic>
#include <string>

namespace velanti::app {

class PipelineMediaSink final : public RemoteMediaSink {
public:
    explicit PipelineMediaSink(MediaPipeline& media) : media_(media) {}
    void RemoteVideoFrame(const void* data, int size, int frameFlags, uint64_t timestamp) override {
        media_.RemoteVideoFrame(data, size, frameFlags, timestamp);
    }
    void RemoteAudioFrame(const void* data, int size) override {
        media_.RemoteAudioFrame(data, size);
    }
    void StartRemoteWorkers() override { media_.StartRemoteWorkers(); }
    bool IsRemoteVideoWorkerRunning() const override { return media_.IsRemoteVideoWorkerRunning(); }
    void RequestKeyFrame() override {
        if (keyFrameOnConnect_.load()) {
            media_.RequestKeyFrame();
        }
    }
    void FollowTarget(const char* peer, uint32_t bps) override {
        if (peer != nullptr)
            Apply(rates_.OnTarget(peer, bps));
    }
    void ForgetTarget(const char* peer) override {
        if (peer != nullptr)
            Apply(rates_.OnPeerGone(peer));
    }
    // On by default; the first-picture benchmark turns it off to measure the difference.
    void SetKeyFrameOnConnect(bool on) { keyFrameOnConnect_.store(on); }

private:
    void Apply(uint32_t kbps) {
        if (kbps > 0)
            media_.SetCameraBitrate(kbps);
    }

    MediaPipeline& media_;
    std::atomic<bool> keyFrameOnConnect_{true};
    // Below the camera's start rate only: the targets never raise it past what it was opened with.
    pullway::RateFollower rates_{MediaPipeline::kCameraStartKbps};
};

} // namespace velanti::app
