// The status text drawn over each picture and where it goes.
#include "media/render_context.h"

#include <gtest/gtest.h>

#include <string>

using namespace velanti::app;

namespace {

// 3725 s is 1 h 2 min 5 s, and the hours take four digits.
TEST(Overlay, StatusTextHasTwoBlanksBeforeTimeAndCount) {
    EXPECT_EQ(FormatOverlayText(1280, 720, 3725, 100), "[1280 x 720]  0001:02:05  100");
    EXPECT_EQ(FormatOverlayText(320, 240, 0, 0), "[320 x 240]  0000:00:00  0");
}

// The right edge is 18 per character (30 gives 540, 10 gives 180). The bottom is 32 for pictures
// up to 720 high and 43 at 1080.
TEST(Overlay, RectangleGrowsWithTheTextAndTallPictures) {
    struct Case {
        int length, height, right, bottom;
    };
    for (const Case& c : {Case{30, 480, 540, 32}, Case{30, 1080, 540, 43}, Case{10, 720, 180, 32},
                          Case{0, 0, 0, 32}}) {
        const BlitRect r = OverlayRect(c.length, c.height);
        EXPECT_EQ(r.left, 2);
        EXPECT_EQ(r.top, 2);
        EXPECT_EQ(r.right, c.right) << c.length;
        EXPECT_EQ(r.bottom, c.bottom) << c.height;
    }
}

TEST(Overlay, RecordCarriesTextColoursAndRect) {
    const std::string text = FormatOverlayText(640, 480, 61, 7);
    const BlitOverlay o = MakeOverlay(text, 480);
    // The record holds UTF-16 text ending in a zero, so it can be read back as a char16_t string.
    std::u16string got(reinterpret_cast<const char16_t*>(o.text));
    EXPECT_EQ(got, u"[640 x 480]  0000:01:01  7");
    EXPECT_EQ(o.alpha, 180u);
    EXPECT_EQ(o.textColor, 0x00FFFFu);
    EXPECT_EQ(o.backColor, 0x151515u);
    EXPECT_EQ(o.textRect.right, 18 * static_cast<int>(text.size()));

    // A text that needs more than the record's 128 positions is left out.
    const BlitOverlay empty = MakeOverlay(std::string(128, 'x'), 480);
    EXPECT_EQ(empty.text[0], 0);
    EXPECT_EQ(empty.textRect.right, 0);
    // 127 characters plus the terminating zero fill exactly 128 positions, so the last character
    // sits at index 126.
    EXPECT_EQ(MakeOverlay(std::string(127, 'x'), 480).text[126], u'x');
}

TEST(Overlay, FontIsArial36) {
    const BlitFont f = OverlayFont();
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(f.faceName)), u"Arial");
    EXPECT_EQ(f.width, 36);
    EXPECT_EQ(f.height, 36);
}

} // namespace
