// Cuts G.711 audio (one byte per sample and channel) into packets of a fixed duration, each with
// the time of its first sample.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace pullway {

class AudioPacketizer {
public:
    AudioPacketizer(int sampleRate, int channels, int packetMs);

    using Emit = std::function<void(const uint8_t* data, size_t size, GstClockTime time)>;
    // time: the time of data's first byte, or GST_CLOCK_TIME_NONE to continue from the last piece.
    // Times within 250 ms of the running count are taken as jitter and ignored.
    void Feed(const uint8_t* data, size_t size, GstClockTime time, const Emit& emit);

private:
    GstClockTime TimeOf(size_t bytes) const;

    int bytesPerSecond_;
    size_t packetSize_;
    std::vector<uint8_t> pending_;
    GstClockTime pendingTime_ = 0; // time of pending_'s first byte
    bool started_ = false;
};

} // namespace pullway
