#include "frame_collector.h"

#include <algorithm>
#include <cstring>

namespace media_test {

int FrameCollector::callback(void* user, int kind, const void* data, StreamFrameInfo* info) {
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

bool FrameCollector::waitFor(
    const std::function<bool(const std::vector<ReceivedFrame>&)>& predicate,
    std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return predicate(frames_); });
}

std::vector<ReceivedFrame> FrameCollector::snapshot() {
    std::lock_guard lock(mutex_);
    return frames_;
}

size_t FrameCollector::count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

size_t FrameCollector::countKind(const std::vector<ReceivedFrame>& frames, int kind, int codec) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const auto& f) {
        return f.kind == kind && (codec < 0 || f.info.codec == codec);
    }));
}

} // namespace media_test
