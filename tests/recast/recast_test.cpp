// Decoding x264/x265 access units to YUYV, I420 to YUYV conversion, and bad input.
#include "media_files.h"
#include "mediarecast.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

extern "C" int RecastCApiCheck(void);

namespace {

struct Decoded {
    int width = 0, height = 0, length = 0, key = -1;
    uint8_t* picture = nullptr;
};

int Decode(RecastConverter* decoder, const std::vector<uint8_t>& unit, Decoded& out) {
    return Recast_RecastVideo(decoder, unit.data(), static_cast<int>(unit.size()), &out.width,
                              &out.height, &out.picture, &out.length, &out.key, 0, 0, 0, 0, 0, 1);
}

RecastConverter* MakeDecoder() {
    RecastConverter* decoder = nullptr;
    EXPECT_EQ(Recast_Create(&decoder), 0);
    EXPECT_EQ(Recast_Init(decoder, 0, -1, 0, 0, 1, 0, -1, 25, 25, 0x100000), 0);
    return decoder;
}

struct CodecCase {
    const char* encoder;
    int width, height;
};

class RecastDecode : public ::testing::TestWithParam<CodecCase> {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(RecastDecode, AccessUnitsBecomeYuyvPicturesOfTheStreamSize) {
    const CodecCase c = GetParam();
    const auto units = pullway::testing::EncodeAccessUnits(c.encoder, c.width, c.height, 10);
    ASSERT_EQ(units.size(), 10u);
    RecastConverter* decoder = MakeDecoder();
    int pictures = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        Decoded out;
        const int result = Decode(decoder, units[i], out);
        ASSERT_GE(result, 0) << "unit " << i;
        if (result != 0)
            continue;
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        EXPECT_EQ(out.length, c.width * c.height * 2);
        if (pictures == 0) {
            EXPECT_EQ(out.key, 1);
        }
        // videotestsrc's first column is white: Y high, U and V near the middle.
        EXPECT_GT(out.picture[0], 200);
        EXPECT_NEAR(out.picture[1], 128, 8);
        ++pictures;
    }
    EXPECT_GE(pictures, 8) << "low delay: nearly one picture per unit";
    Recast_Release(&decoder);
    EXPECT_EQ(decoder, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecastDecode,
                         ::testing::Values(CodecCase{"x264enc", 352, 288},
                                           CodecCase{"x265enc", 320, 240}),
                         [](const auto& info) { return std::string(info.param.encoder); });

TEST(RecastDecodeErrors, CorruptOrMisplacedDataIsRefusedAndTheDecoderRecovers) {
    gst_init(nullptr, nullptr);
    const auto units = pullway::testing::EncodeAccessUnits("x264enc", 176, 144, 3);
    ASSERT_EQ(units.size(), 3u);
    RecastConverter* decoder = MakeDecoder();
    Decoded out;
    // A delta unit before any parameter set: nothing to decode against.
    EXPECT_NE(Decode(decoder, units[1], out), 0);
    // Noise, and a key unit cut short.
    std::mt19937 random(7);
    std::vector<uint8_t> noise(4000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(random());
    EXPECT_NE(Decode(decoder, noise, out), 0);
    std::vector<uint8_t> truncated(units[0].begin(), units[0].begin() + units[0].size() / 3);
    Decode(decoder, truncated, out); // may or may not yield a picture; must not crash
    // A whole key unit afterwards decodes.
    ASSERT_EQ(Decode(decoder, units[0], out), 0);
    EXPECT_EQ(out.width, 176);
    // Oversized units are refused before they reach the decoder.
    std::vector<uint8_t> huge(0x100001, 0);
    EXPECT_EQ(Decode(decoder, huge, out), -2);
    Recast_Release(&decoder);
}

TEST(RecastScale, I420BecomesPackedYuyv) {
    constexpr int kWidth = 8, kHeight = 4;
    std::vector<uint8_t> i420(kWidth * kHeight * 3 / 2);
    for (int i = 0; i < kWidth * kHeight; ++i)
        i420[i] = static_cast<uint8_t>(16 + i * 6); // a luma ramp
    std::fill(i420.begin() + kWidth * kHeight, i420.begin() + kWidth * kHeight * 5 / 4, 90); // U
    std::fill(i420.begin() + kWidth * kHeight * 5 / 4, i420.end(), 240);                     // V
    RecastConverter* scaler = nullptr;
    ASSERT_EQ(Recast_CreateSws(&scaler, kWidth, kHeight, RECAST_PIXFMT_I420, kWidth, kHeight,
                               RECAST_PIXFMT_YUYV),
              0);
    uint8_t* out = nullptr;
    int length = 0;
    ASSERT_EQ(Recast_SwsScale(scaler, i420.data(), &out, &length), 0);
    ASSERT_EQ(length, kWidth * kHeight * 2);
    for (int p = 0; p < kWidth * kHeight; p += 2) {
        EXPECT_EQ(out[p * 2 + 0], i420[p]) << "Y0 of pair " << p / 2;
        EXPECT_EQ(out[p * 2 + 1], 90) << "U";
        EXPECT_EQ(out[p * 2 + 2], i420[p + 1]) << "Y1";
        EXPECT_EQ(out[p * 2 + 3], 240) << "V";
    }
    Recast_Release(&scaler);
}

TEST(RecastHandles, WrongKindsAndBadArgumentsAreRefused) {
    struct SwsCase {
        int sw, sh, sf, dw, dh, df;
    };
    for (const SwsCase& c :
         {SwsCase{0, 240, 0, 320, 240, 1}, SwsCase{320, 240, 7, 320, 240, 1},
          SwsCase{320, 240, 0, 320, 240, -1}, SwsCase{320, -2, 0, 320, 240, 1}}) {
        RecastConverter* scaler = reinterpret_cast<RecastConverter*>(1);
        EXPECT_EQ(Recast_CreateSws(&scaler, c.sw, c.sh, c.sf, c.dw, c.dh, c.df), -1);
        EXPECT_EQ(scaler, nullptr);
    }
    EXPECT_EQ(Recast_CreateSws(nullptr, 320, 240, 0, 320, 240, 1), -1);
    EXPECT_EQ(Recast_Create(nullptr), -1);

    RecastConverter* scaler = nullptr;
    ASSERT_EQ(Recast_CreateSws(&scaler, 320, 240, 0, 320, 240, 1), 0);
    RecastConverter* decoder = nullptr;
    ASSERT_EQ(Recast_Create(&decoder), 0);
    uint8_t data[16] = {0, 0, 0, 1, 0x67};
    Decoded out;
    EXPECT_EQ(Recast_RecastVideo(decoder, data, 16, &out.width, &out.height, &out.picture,
                                 &out.length, nullptr, 0, 0, 0, 0, 0, 1),
              -1)
        << "decoder not initialised";
    EXPECT_EQ(Recast_Init(scaler, 0, -1, 0, 0, 1, 0, -1, 25, 25, 0x100000), -1);
    EXPECT_EQ(Recast_Init(decoder, 99, -1, 0, 0, 1, 0, -1, 25, 25, 0x100000), -1);
    EXPECT_EQ(Recast_Init(decoder, 0, -1, 0, 0, 9, 0, -1, 25, 25, 0x100000), -1);
    EXPECT_EQ(Recast_RecastVideo(scaler, data, 16, &out.width, &out.height, &out.picture,
                                 &out.length, nullptr, 0, 0, 0, 0, 0, 1),
              -1);
    EXPECT_EQ(Recast_SwsScale(decoder, data, &out.picture, &out.length), -1);
    EXPECT_EQ(Recast_SwsScale(scaler, nullptr, &out.picture, &out.length), -1);
    Recast_Release(&scaler);
    Recast_Release(&decoder);
    Recast_Release(nullptr);
    EXPECT_EQ(RecastCApiCheck(), 0);
}

} // namespace
