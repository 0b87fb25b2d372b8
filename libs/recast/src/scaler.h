// Scaler handle: one tightly packed picture format and size to another.
#pragma once

#include "converter.h"
#include "frame_converter.h"

namespace recast {

class Scaler final : public RecastConverter {
public:
    // Returns 0, -1 (bad arguments) or -2 (the conversion cannot be built).
    int Init(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat);
    bool Scale(const uint8_t* src, uint8_t** picture, int* size);

private:
    int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
    AVPixelFormat srcFormat_ = AV_PIX_FMT_NONE, dstFormat_ = AV_PIX_FMT_NONE;
    FrameConverter converter_;
};

} // namespace recast
