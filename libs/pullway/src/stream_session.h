// One opened stream: its pipeline, its delivery thread and its retry policy.
#pragma once

#include "frame_sink.h"
#include "pipeline.h"
#include "stream_options.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pullway {

class StreamSession final : public FrameSink {
public:
    // camera: a new reference to the capture device for "video=" URLs, or NULL.
    StreamSession(const StreamOptions& options, Pullway_FrameCallback callback, void* user,
                  GstDevice* camera);
    ~StreamSession() override; // joins the delivery thread; no callback afterwards

    void Deliver(Delivery&& delivery) override;
    void MediaInfo(const StreamMediaInfo& info) override;
    void Ended(bool error) override;
    bool TakeKeyFrameRequest() override;
    int TakeBitrateRequest() override;

    // Asks the camera's encoder for a key frame (any thread). Returns PULLWAY_KEYFRAME_REQUESTED,
    // PULLWAY_KEYFRAME_PENDING when an earlier request less than kKeyFrameRequestGap old covers
    // this one, or PULLWAY_KEYFRAME_NOT_POSSIBLE for a stream that is passed through unencoded.
    int RequestKeyFrame();
    static constexpr std::chrono::milliseconds kKeyFrameRequestGap{500};
    // Gives the camera's encoder a new rate (any thread). Returns 0, or
    // PULLWAY_KEYFRAME_NOT_POSSIBLE for a stream that is passed through unencoded.
    int SetVideoBitrate(int kbps);

private:
    void Run();
    std::unique_ptr<Pipeline> MakePipeline();
    void Call(int kind, const void* data, StreamFrameInfo& info);

    const StreamOptions options_;
    const Pullway_FrameCallback callback_;
    void* const user_;
    GstDevice* camera_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;                // guarded by mutex_
    bool ended_ = false;                   // guarded by mutex_
    std::optional<StreamMediaInfo> media_; // guarded by mutex_; not yet reported
    bool mediaReported_ = false;           // guarded by mutex_
    std::deque<Delivery> queue_;           // guarded by mutex_
    std::mutex requestMutex_;
    std::optional<std::chrono::steady_clock::time_point> lastRequest_; // guarded by requestMutex_
    std::atomic<bool> keyFrameWanted_{false}; // set by RequestKeyFrame, taken by the encoder side
    std::atomic<int> bitrateWanted_{0};       // set by SetVideoBitrate, taken by the encoder side
    std::thread thread_;                      // started last, after every member above
};

} // namespace pullway
