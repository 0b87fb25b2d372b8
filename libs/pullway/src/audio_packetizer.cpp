#include "audio_packetizer.h"

#include <algorithm>

namespace pullway {

namespace {

constexpr GstClockTime kResyncAfter = 250 * GST_MSECOND;

} // namespace

AudioPacketizer::AudioPacketizer(int sampleRate, int channels, int packetMs)
    : bytesPerSecond_(sampleRate * channels),
      packetSize_(static_cast<size_t>(std::max(1, bytesPerSecond_ * packetMs / 1000))) {
    pending_.reserve(packetSize_);
}

GstClockTime AudioPacketizer::TimeOf(size_t bytes) const {
    return gst_util_uint64_scale_int(bytes, GST_SECOND, bytesPerSecond_);
}

void AudioPacketizer::Feed(const uint8_t* data, size_t size, GstClockTime time, const Emit& emit) {
    if (GST_CLOCK_TIME_IS_VALID(time)) {
        // Buffers of a network stream carry arrival-jittered times; the audio itself is
        // continuous. Follow the running count, and take the stream's time only at the start and
        // after a real gap or jump.
        const GstClockTime expected = pendingTime_ + TimeOf(pending_.size());
        const GstClockTime drift = time > expected ? time - expected : expected - time;
        if (!started_ || drift > kResyncAfter) {
            const GstClockTime back = TimeOf(pending_.size());
            pendingTime_ = time > back ? time - back : 0;
        }
        started_ = true;
    }
    while (size > 0) {
        const size_t take = std::min(size, packetSize_ - pending_.size());
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (pending_.size() == packetSize_) {
            emit(pending_.data(), packetSize_, pendingTime_);
            pending_.clear();
            pendingTime_ += TimeOf(packetSize_);
        }
    }
}

} // namespace pullway
