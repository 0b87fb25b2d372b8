// Hands the device-event handlers' media work to the media pipeline.
#pragma once

#include "core/remote_media_sink.h"
#include "media/media_pipeline.h"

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
    void RequestKeyFrame() override { media_.RequestKeyFrame(); }

private:
    MediaPipeline& media_;
};

} // namespace velanti::app
