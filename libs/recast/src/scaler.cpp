#include "scaler.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace recast {

int Scaler::init(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat) {
    srcFormat_ = toAvPixelFormat(srcFormat);
    dstFormat_ = toAvPixelFormat(dstFormat);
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
    std::vector<uint8_t> blank(static_cast<size_t>(packedPictureSize(srcFormat_, srcW, srcH)));
    uint8_t* dummy = nullptr;
    int size = 0;
    return scale(blank.data(), &dummy, &size) ? 0 : -2;
}

bool Scaler::scale(const uint8_t* src, uint8_t** picture, int* size) {
    if (!src || !picture || !size)
        return false;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    if (av_image_fill_arrays(planes, strides, src, srcFormat_, srcW_, srcH_, 1) < 0)
        return false;
    if (!converter_.convert(planes, strides, srcW_, srcH_, srcFormat_, dstW_, dstH_, dstFormat_))
        return false;
    *picture = converter_.data();
    *size = converter_.size();
    return true;
}

} // namespace recast
