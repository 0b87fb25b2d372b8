/*
 * Collects callback deliveries into a mutex-guarded list. The callback copies each
 * media-information block whole, or a frame's info plus at most its first 64 payload bytes, then
 * wakes waiters. WaitFor rechecks its predicate under the lock after every delivery; Snapshot and
 * Count copy under the same lock.
 */
#include "frame_collector.h"

#include <algorithm>
#include <cstring>

namespace pullway::testing {

int FrameCollector::Callback(void* user, int kind, const void* data, StreamFrameInfo* info) {
    auto* self = static_cast<FrameCollector*>(user);
    ReceivedFrame frame;
    frame.kind = kind;
    if (kind == PULLWAY_KIND_MEDIA_INFO) {
        std::memcpy(&frame.media, data, sizeof frame.media);
    } else {
        frame.info = *info;
        const auto* bytes = static_cast<const uint8_t*>(data);
        frame.head.assign(bytes, bytes + std::min<uint32_t>(info->length, 64));
    }
    {
        std::lock_guard lock(self->mutex_);
        self->frames_.push_back(std::move(frame));
    }
    self->changed_.notify_all();
    return 0;
}

bool FrameCollector::WaitFor(
    const std::function<bool(const std::vector<ReceivedFrame>&)>& predicate,
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate checks before sleeping, so a condition already met returns at
    // once; on timeout it returns the predicate's final value.
    return changed_.wait_for(lock, timeout, [&] { return predicate(frames_); });
}

std::vector<ReceivedFrame> FrameCollector::Snapshot() {
    std::lock_guard lock(mutex_);
    return frames_;
}

size_t FrameCollector::Count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

size_t FrameCollector::CountKind(const std::vector<ReceivedFrame>& frames, int kind, int codec) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const auto& f) {
        return f.kind == kind && (codec < 0 || f.info.codec == codec);
    }));
}

} // namespace pullway::testing
