// A Pullway callback that forwards each frame the way the application does (one copy into a
// send buffer) and counts what it saw.
#pragma once

#include "pullway.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace pullway::bench {

struct FrameCounter {
    std::atomic<long> encoded{0}, raw{0}, audio{0}, bytes{0};
    std::vector<uint8_t> sendBuffer = std::vector<uint8_t>(4 << 20);

    static int Callback(void* user, int kind, const void* data, StreamFrameInfo* info) {
        auto* self = static_cast<FrameCounter*>(user);
        if (kind == PULLWAY_KIND_MEDIA_INFO || info->length > self->sendBuffer.size())
            return 0;
        std::memcpy(self->sendBuffer.data(), data, info->length);
        self->bytes += info->length;
        if (kind == PULLWAY_KIND_AUDIO)
            ++self->audio;
        else if (info->codec == PULLWAY_CODEC_RAWVIDEO)
            ++self->raw;
        else
            ++self->encoded;
        return 0;
    }
};

} // namespace pullway::bench
