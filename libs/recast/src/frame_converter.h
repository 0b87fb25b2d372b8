// Converts decoded planes into one tightly packed output picture held by this object.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "mediarecast.h"

#include <cstdint>
#include <vector>

namespace recast {

// Maps the library's fixed pixel-format numbers to FFmpeg's; AV_PIX_FMT_NONE for unknown ones.
AVPixelFormat ToAvPixelFormat(int fixedNumber);

class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Converts src (planes and strides of srcFormat at srcW x srcH) into the output buffer.
    // The sws context is rebuilt whenever a size or format changes. False when it cannot be built.
    bool Convert(const uint8_t* const src[4], const int srcStride[4], int srcW, int srcH,
                 AVPixelFormat srcFormat, int dstW, int dstH, AVPixelFormat dstFormat);

    uint8_t* data() { return out_.data(); }
    int size() const { return size_; }

private:
    SwsContext* sws_ = nullptr;
    std::vector<uint8_t> out_; // picture plus padding
    int size_ = 0;             // picture bytes
};

// Size of a tightly packed picture, or 0 for an unsupported format.
int PackedPictureSize(AVPixelFormat format, int width, int height);

} // namespace recast
