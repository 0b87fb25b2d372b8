#include "scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace recast {

int Scaler::Init(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat) {
    srcFormat_ = ToAvPixelFormat(srcFormat);
    dstFormat_ = ToAvPixelFormat(dstFormat);
    if (srcFormat_ == AV_PIX_FMT_NONE || dstFormat_ == AV_PIX_FMT_NONE)
        return -1;
    if (srcW < 2 || srcH < 2 || dstW < 2 || dstH < 2 || srcW > 16384 || srcH > 16384 ||
        dstW > 16384 || dstH > 16384)
        return -1;
    srcW_ = srcW;
    srcH_ = srcH;
    dstW_ = dstW;
    dstH_ = dstH;
    // Build the conversion once now so that a size the scaler cannot handle fails here.
    std::vector<uint8_t> blank(static_cast<size_t>(PackedPictureSize(srcFormat_, srcW, srcH)));
    uint8_t* dummy = nullptr;
    int size = 0;
    return Scale(blank.data(), &dummy, &size) ? 0 : -2;
}

bool Scaler::Scale(const uint8_t* src, uint8_t** picture, int* size) {
    if (!src || !picture || !size)
        return false;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    if (av_image_fill_arrays(planes, strides, src, srcFormat_, srcW_, srcH_, 1) < 0)
        return false;
    if (!converter_.Convert(planes, strides, srcW_, srcH_, srcFormat_, dstW_, dstH_, dstFormat_))
        return false;
    *picture = converter_.data();
    *size = converter_.size();
    return true;
}

} // namespace recast
