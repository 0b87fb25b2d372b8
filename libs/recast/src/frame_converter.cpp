#include "frame_converter.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace recast {

namespace {

constexpr size_t kTailPadding = 64;

} // namespace

AVPixelFormat ToAvPixelFormat(int fixedNumber) {
    switch (fixedNumber) {
    case RECAST_PIXFMT_I420:
        return AV_PIX_FMT_YUV420P;
    case RECAST_PIXFMT_YUYV:
        return AV_PIX_FMT_YUYV422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

int PackedPictureSize(AVPixelFormat format, int width, int height) {
    if (format == AV_PIX_FMT_NONE || width < 1 || height < 1)
        return 0;
    int size = av_image_get_buffer_size(format, width, height, 1);
    return size > 0 ? size : 0;
}

FrameConverter::~FrameConverter() {
    sws_freeContext(sws_);
}

bool FrameConverter::Convert(const uint8_t* const src[4], const int srcStride[4], int srcW,
                             int srcH, AVPixelFormat srcFormat, int dstW, int dstH,
                             AVPixelFormat dstFormat) {
    const int outSize = PackedPictureSize(dstFormat, dstW, dstH);
    if (outSize == 0)
        return false;
    // Point sampling is enough when only the layout changes; bilinear when the size changes too.
    const int flags = (srcW == dstW && srcH == dstH) ? SWS_POINT : SWS_BILINEAR;
    sws_ = sws_getCachedContext(sws_, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, nullptr,
                                nullptr, nullptr);
    if (!sws_)
        return false;
    // swscale's vector code may store a little past the last row; give it room beyond the picture.
    out_.resize(static_cast<size_t>(outSize) + kTailPadding);
    size_ = outSize;
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    if (av_image_fill_arrays(dst, dstStride, out_.data(), dstFormat, dstW, dstH, 1) < 0)
        return false;
    return sws_scale(sws_, src, srcStride, 0, srcH, dst, dstStride) == dstH;
}

} // namespace recast
