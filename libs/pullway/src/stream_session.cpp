#include "stream_session.h"

#include "camera_pipeline.h"
#include "network_pipeline.h"

namespace pullway {

namespace {

// Frames waiting for a slow callback beyond this are dropped, oldest first, so memory stays
// bounded.
constexpr size_t kMaxQueued = 200;

} // namespace

StreamSession::StreamSession(const StreamOptions& options, Pullway_FrameCallback callback,
                             void* user, GstDevice* camera)
    : options_(options), callback_(callback), user_(user), camera_(camera) {
    thread_ = std::thread([this] { Run(); });
}

StreamSession::~StreamSession() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (camera_)
        gst_object_unref(camera_);
}

void StreamSession::Deliver(Delivery&& delivery) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued)
            queue_.pop_front();
        queue_.push_back(std::move(delivery));
    }
    wake_.notify_one();
}

void StreamSession::MediaInfo(const StreamMediaInfo& info) {
    {
        std::lock_guard lock(mutex_);
        media_ = info;
    }
    wake_.notify_one();
}

void StreamSession::Ended(bool) {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    wake_.notify_one();
}

bool StreamSession::TakeKeyFrameRequest() {
    return keyFrameWanted_.exchange(false);
}

int StreamSession::TakeBitrateRequest() {
    return bitrateWanted_.exchange(0);
}

int StreamSession::SetVideoBitrate(int kbps) {
    if (!camera_)
        return PULLWAY_KEYFRAME_NOT_POSSIBLE;
    bitrateWanted_.store(kbps);
    return 0;
}

int StreamSession::RequestKeyFrame() {
    // Only a camera stream is encoded here; a pulled stream's key frames are its sender's.
    if (!camera_)
        return PULLWAY_KEYFRAME_NOT_POSSIBLE;
    const auto now = std::chrono::steady_clock::now();
    {
        // Every new peer asks; a burst of them must not turn the stream into key frames only.
        std::lock_guard lock(requestMutex_);
        if (lastRequest_ && now - *lastRequest_ < kKeyFrameRequestGap)
            return PULLWAY_KEYFRAME_PENDING;
        lastRequest_ = now;
    }
    keyFrameWanted_.store(true);
    return PULLWAY_KEYFRAME_REQUESTED;
}

std::unique_ptr<Pipeline> StreamSession::MakePipeline() {
    if (camera_)
        return std::make_unique<CameraPipeline>(*this, options_, camera_);
    return std::make_unique<NetworkPipeline>(*this, options_);
}

void StreamSession::Call(int kind, const void* data, StreamFrameInfo& info) {
    if (callback_)
        callback_(user_, kind, data, &info);
}

void StreamSession::Run() {
    using Clock = std::chrono::steady_clock;
    // Only a network stream comes back after it fails or ends; a camera or a file does not.
    const bool retries = !camera_ && options_.url.find("://") != std::string::npos &&
                         options_.url.rfind("file:", 0) != 0;
    std::unique_ptr<Pipeline> pipeline;
    Clock::time_point retryAt = Clock::now();
    bool retryPending = true; // open at once

    std::unique_lock lock(mutex_);
    for (;;) {
        auto ready = [&] {
            return stopping_ || ended_ || (media_ && !mediaReported_) ||
                   (mediaReported_ && !queue_.empty());
        };
        if (retryPending)
            wake_.wait_until(lock, retryAt, ready);
        else
            wake_.wait(lock, ready);
        if (stopping_)
            break;

        if (ended_) {
            ended_ = false;
            lock.unlock();
            pipeline.reset(); // never under the lock: streaming threads take it in Deliver()
            if (retries) {
                retryAt = Clock::now() + std::chrono::milliseconds(options_.retryDelayMs);
                retryPending = true;
            }
            lock.lock();
            continue;
        }
        if (retryPending && Clock::now() >= retryAt) {
            retryPending = false;
            media_.reset();
            mediaReported_ = false;
            lock.unlock();
            pipeline.reset();
            pipeline = MakePipeline();
            if (!pipeline->Start()) {
                pipeline.reset();
                if (retries) {
                    retryAt = Clock::now() + std::chrono::milliseconds(options_.retryDelayMs);
                    retryPending = true;
                }
            }
            lock.lock();
            continue;
        }
        if (media_ && !mediaReported_) {
            StreamMediaInfo media = *media_;
            mediaReported_ = true;
            lock.unlock();
            StreamFrameInfo none{};
            Call(PULLWAY_KIND_MEDIA_INFO, &media, none);
            lock.lock();
            continue;
        }
        if (mediaReported_ && !queue_.empty()) {
            Delivery d = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (d.buffer) {
                GstMapInfo map;
                if (gst_buffer_map(d.buffer, &map, GST_MAP_READ)) {
                    Call(d.kind, map.data, d.info);
                    gst_buffer_unmap(d.buffer, &map);
                }
            } else {
                Call(d.kind, d.bytes.data(), d.info);
            }
            lock.lock();
        }
    }
    queue_.clear();
    lock.unlock();
    pipeline.reset();
}

} // namespace pullway
