// What a pipeline hands to its stream session; called on GStreamer streaming threads.
#pragma once

#include "pullway.h"

#include <gst/gst.h>

#include <cstdint>
#include <vector>

namespace pullway {

// One callback's worth of data. Either buffer (a reference, payload taken as is) or bytes.
struct Delivery {
    int kind = PULLWAY_KIND_VIDEO;
    StreamFrameInfo info{};
    GstBuffer* buffer = nullptr;
    std::vector<uint8_t> bytes;

    Delivery() = default;
    Delivery(Delivery&& other) noexcept
        : kind(other.kind), info(other.info), buffer(other.buffer), bytes(std::move(other.bytes)) {
        other.buffer = nullptr;
    }
    Delivery& operator=(Delivery&& other) noexcept {
        std::swap(kind, other.kind);
        std::swap(info, other.info);
        std::swap(buffer, other.buffer);
        bytes.swap(other.bytes);
        return *this;
    }
    ~Delivery() {
        if (buffer)
            gst_buffer_unref(buffer);
    }
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void Deliver(Delivery&& delivery) = 0;
    // The formats are known; frames are held back until this has been reported.
    virtual void MediaInfo(const StreamMediaInfo& info) = 0;
    // The pipeline failed (error) or ran out (end of stream).
    virtual void Ended(bool error) = 0;
    // True once after the stream's user asked for a key frame (see Pullway_RequestKeyFrame).
    virtual bool TakeKeyFrameRequest() { return false; }
    // A new encoder rate in kbit/s the user asked for since the last call, or 0 for none.
    virtual int TakeBitrateRequest() { return 0; }
};

// Splits a buffer time into the descriptor's seconds and microseconds; no time counts as 0.
inline void StampTime(StreamFrameInfo& info, GstClockTime time) {
    if (!GST_CLOCK_TIME_IS_VALID(time))
        time = 0;
    info.timestampSec = static_cast<uint32_t>(time / GST_SECOND);
    info.timestampUsec = static_cast<uint32_t>((time % GST_SECOND) / GST_USECOND);
}

} // namespace pullway
