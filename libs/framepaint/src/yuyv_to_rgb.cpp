#include "yuyv_to_rgb.h"

#include <algorithm>

namespace framepaint::detail {

namespace {

// BT.601 video range in 8.8 fixed point: R = 1.164 (Y-16) + 1.596 (V-128), and so on.
constexpr int kLuma = 298;
constexpr int kRedFromV = 409;
constexpr int kGreenFromU = 100;
constexpr int kGreenFromV = 208;
constexpr int kBlueFromU = 516;
constexpr int kRounding = 128;

[[gnu::always_inline]] inline uint32_t Channel(int fixedPoint) {
    return static_cast<uint32_t>(std::clamp(fixedPoint >> 8, 0, 255));
}

[[gnu::always_inline]] inline uint32_t Pixel(int luma, int red, int green, int blue) {
    return 0xFF000000u | Channel(luma + red) << 16 | Channel(luma - green) << 8 |
           Channel(luma + blue);
}

// Kept free of aliasing doubts and branches so the compiler turns it into vector code.
[[gnu::always_inline]] inline void ConvertRow(const uint8_t* __restrict in,
                                              uint32_t* __restrict out, int width) {
    for (int x = 0; x < width; x += 2, in += 4) {
        const int y0 = kLuma * (in[0] - 16) + kRounding;
        const int u = in[1] - 128;
        const int y1 = kLuma * (in[2] - 16) + kRounding;
        const int v = in[3] - 128;
        const int red = kRedFromV * v;
        const int green = kGreenFromU * u + kGreenFromV * v;
        const int blue = kBlueFromU * u;
        out[x] = Pixel(y0, red, green, blue);
        out[x + 1] = Pixel(y1, red, green, blue);
    }
}

[[gnu::always_inline]] inline void ConvertPicture(const uint8_t* src, int width, int height,
                                                  uint8_t* dst, std::ptrdiff_t dstStride) {
    const std::ptrdiff_t srcStride = static_cast<std::ptrdiff_t>(width) * 2;
    for (int row = 0; row < height; ++row)
        ConvertRow(src + row * srcStride, reinterpret_cast<uint32_t*>(dst + row * dstStride),
                   width);
}

using Converter = void (*)(const uint8_t*, int, int, uint8_t*, std::ptrdiff_t);

void ConvertBaseline(const uint8_t* src, int width, int height, uint8_t* dst,
                     std::ptrdiff_t dstStride) {
    ConvertPicture(src, width, height, dst, dstStride);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Besides wider vectors, the VEX-encoded builds are immune to the stall SSE code suffers when the
// calling thread left the upper halves of the vector registers dirty (measured: five times
// slower).
[[gnu::target("avx2")]] void ConvertAvx2(const uint8_t* src, int width, int height, uint8_t* dst,
                                         std::ptrdiff_t dstStride) {
    ConvertPicture(src, width, height, dst, dstStride);
}

[[gnu::target("avx")]] void ConvertAvx(const uint8_t* src, int width, int height, uint8_t* dst,
                                       std::ptrdiff_t dstStride) {
    ConvertPicture(src, width, height, dst, dstStride);
}

Converter ChooseConverter() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return ConvertAvx2;
    if (__builtin_cpu_supports("avx"))
        return ConvertAvx;
    return ConvertBaseline;
}
#else
Converter ChooseConverter() {
    return ConvertBaseline;
}
#endif

} // namespace

void YuyvToRgb32(const uint8_t* src, int width, int height, uint8_t* dst,
                 std::ptrdiff_t dstStride) {
    static const Converter kConvert = ChooseConverter();
    kConvert(src, width, height, dst, dstStride);
}

} // namespace framepaint::detail
