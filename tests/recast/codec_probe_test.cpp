// The codec is found from parameter sets; slices alone must not decide it.
#include "codec_probe.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CodecProbe, FindsTheCodecFromParameterSets) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int codec;
    };
    const Case cases[] = {
        {"H.264 SPS, 4-byte start code", {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E}, 28},
        {"H.264 AUD then SPS", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x27, 0x64, 0x00}, 28},
        {"H.265 VPS", {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01}, 174},
        {"H.265 SPS", {0, 0, 1, 0x42, 0x01, 0x01}, 174},
        {"H.264 non-IDR slice only", {0, 0, 0, 1, 0x41, 0x9A, 0x00}, 0},
        {"H.265 TRAIL_R slice only", {0, 0, 0, 1, 0x02, 0x01, 0xD0}, 0},
        {"forbidden bit set", {0, 0, 1, 0xE7, 0x42}, 0},
        {"no start code", {0x67, 0x42, 0xC0, 0x1E}, 0},
        {"start code at the very end", {0x12, 0, 0, 1}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recast::ProbeCodec(c.bytes.data(), c.bytes.size()), c.codec) << c.name;
    EXPECT_EQ(recast::ProbeCodec(nullptr, 10), 0);
}

} // namespace
