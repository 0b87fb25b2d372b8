// Colour conversion of packed YUYV 4:2:2 pictures into 32-bit RGB pixels.
#ifndef FRAMEPAINT_YUYV_TO_RGB_H
#define FRAMEPAINT_YUYV_TO_RGB_H

#include <cstddef>
#include <cstdint>

namespace framepaint::detail {

// Converts a picture of width x height pixels (width even, rows of width * 2 bytes, no gaps) into
// pixels 0xFFRRGGBB stored in native byte order, dstStride bytes apart per row. The decoders and
// cameras feeding the panes deliver video-range BT.601 samples, so that is the matrix used.
// The best build for the processor is chosen on first use.
void YuyvToRgb32(const uint8_t* src, int width, int height, uint8_t* dst, std::ptrdiff_t dstStride);

} // namespace framepaint::detail

#endif
