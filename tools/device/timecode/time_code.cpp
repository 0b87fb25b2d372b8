/*
 * Draws and reads the picture time code. A value and its CRC-8 become 40 bits, each drawn as a
 * flat luma block in one row, with neutral chroma. Read samples the centre of each block,
 * thresholds it and accepts the value only when the recomputed CRC matches the low 8 bits.
 * Positions are integer fractions of width and height, so drawing and reading agree at any picture
 * size.
 */
#include "time_code.h"

#include <algorithm>
#include <ctime>

namespace velanti::device::timecode {
namespace {

constexpr uint8_t kWhite = 235; // video-range luma
constexpr uint8_t kBlack = 16;
constexpr uint8_t kNeutralChroma = 128;
// Close to the middle between kBlack and kWhite, so a block may drift far in brightness before its
// bit flips.
constexpr int kThreshold = 128;

// Pixel rows [top, bottom) of the code row in a picture `height` pixels high.
int RowTop(int height) {
    // Example: height 360 gives rows 320..336; height 720 gives 640..672.
    return height * kRowTop / kHeightUnits;
}
int RowBottom(int height) {
    return height * (kRowTop + kRowHeight) / kHeightUnits;
}
int BlockLeft(int block, int width) {
    // Integer division spreads the remainder: width 640 gives 16 pixels per block, width 100 gives
    // blocks of 2 or 3.
    return width * block / kBlocks;
}

uint64_t Bits(uint32_t value) {
    // Value in bits 39..8, CRC in bits 7..0: one bit per block.
    return (static_cast<uint64_t>(value) << kCheckBits) | Crc8(value);
}

} // namespace

uint32_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    // Keeping the low 32 bits is the modulo 2^32 of the header.
    return static_cast<uint32_t>(ms);
}

int64_t ElapsedMs(uint32_t earlier, uint32_t later) {
    // The signed cast handles the wrap: earlier 0xFFFFFFF0, later 0x10 gives 32.
    return static_cast<int32_t>(later - earlier);
}

uint8_t Crc8(uint32_t value) {
    // MSB-first over the value's four bytes, most significant byte first.
    uint8_t crc = 0xFF;
    for (int shift = 24; shift >= 0; shift -= 8) {
        crc ^= static_cast<uint8_t>(value >> shift);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint8_t>((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

void DrawI420(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride, int width,
              int height, uint32_t value) {
    const uint64_t bits = Bits(value);
    const int top = RowTop(height);
    const int bottom = RowBottom(height);
    for (int block = 0; block < kBlocks; ++block) {
        // Block 0 takes bit 39, the value's most significant bit.
        const bool one = ((bits >> (kBlocks - 1 - block)) & 1u) != 0;
        const int left = BlockLeft(block, width);
        const int right = BlockLeft(block + 1, width);
        for (int row = top; row < bottom; ++row)
            std::fill(y + row * yStride + left, y + row * yStride + right, one ? kWhite : kBlack);
    }
    // 4:2:0 chroma: one sample per 2x2 luma pixels.
    for (int row = top / 2; row < (bottom + 1) / 2; ++row) {
        // Chroma rows top/2..(bottom+1)/2 cover every row touching the code; at height 360 that is
        // 160..168.
        std::fill(u + row * uStride, u + row * uStride + (width + 1) / 2, kNeutralChroma);
        std::fill(v + row * vStride, v + row * vStride + (width + 1) / 2, kNeutralChroma);
    }
}

std::optional<uint32_t> Read(const std::function<int(int x, int y)>& luma, int width, int height) {
    // Needs at least one pixel per block and a row at least one pixel high.
    if (width < kBlocks || RowBottom(height) <= RowTop(height))
        return std::nullopt;
    const int y = (RowTop(height) + RowBottom(height)) / 2;
    uint64_t bits = 0;
    for (int block = 0; block < kBlocks; ++block) {
        // The middle of the block: its edges blur under compression and scaling.
        const int x = (BlockLeft(block, width) + BlockLeft(block + 1, width)) / 2;
        bits = (bits << 1) | (luma(x, y) >= kThreshold ? 1u : 0u);
    }
    const auto value = static_cast<uint32_t>(bits >> kCheckBits);
    // Any mismatch, including a torn or uniform row, gives no value rather than a wrong one.
    if (static_cast<uint8_t>(bits & 0xFF) != Crc8(value))
        return std::nullopt;
    return value;
}

} // namespace velanti::device::timecode
