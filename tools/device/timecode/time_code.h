// A millisecond clock carried in the picture itself: one row of black and white blocks near the
// bottom of the frame, read back wherever the picture ends up (the desktop program's pane, a
// browser's <video>), so capture-to-screen time is measured without trusting any time stamp of
// the transport. web/lib/time_code.js reads the same layout.
//
// Layout, in fractions of the picture so it survives scaling: 40 blocks across the full width,
// one block row whose top is at 320/360 of the height and whose height is 16/360 (in 640x360
// each block is one 16x16 H.264 macroblock, so compression keeps it flat). Block i (from the
// left) is white for a 1 bit, black for a 0 bit. Blocks 0..31 hold the value, most significant
// bit first; blocks 32..39 its CRC-8 (polynomial 0x07, initial 0xFF), so a torn or smeared row,
// and a black or white one, reads as no code rather than a wrong time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace velanti::device::timecode {

inline constexpr int kValueBits = 32;
inline constexpr int kCheckBits = 8;
inline constexpr int kBlocks = kValueBits + kCheckBits;
// The row in units of 1/360 of the picture height.
inline constexpr int kRowTop = 320;
inline constexpr int kRowHeight = 16;
inline constexpr int kHeightUnits = 360;

// CLOCK_REALTIME in milliseconds modulo 2^32: one clock every process on the machine (and a
// browser's Date.now()) reads alike. Differences are taken modulo 2^32 (ElapsedMs).
uint32_t NowMs();
// later - earlier on the wrapping clock, as a signed number of milliseconds.
int64_t ElapsedMs(uint32_t earlier, uint32_t later);

uint8_t Crc8(uint32_t value);

// Draws `value` into an I420 picture: the row's luma blocks 235 (1) or 16 (0), its chroma
// neutral. The planes are those of a width x height picture with the given strides.
void DrawI420(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int width,
              int height, uint32_t value);

// Reads a value from a picture of width x height shown pixels; `luma(x, y)` gives the
// brightness 0..255 of one pixel. Nothing when the row holds no valid code.
std::optional<uint32_t> Read(const std::function<int(int x, int y)>& luma, int width, int height);

} // namespace velanti::device::timecode
