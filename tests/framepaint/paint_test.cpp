// What a pane shows after a worker thread presented a picture: the picture's colours where the
// picture lands, the overlay box blended over it, the text, and black where no picture is.
#include "pane_support.h"

#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace framepaint::testing {
namespace {

// Picture size for every test here; the layout cases stretch or crop it into panes of other sizes.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Overlay box in picture coordinates with exclusive right and bottom: columns 2 to 299 and rows 2
// to 61, partly over the red left half.
constexpr BlitRect kBox{2, 2, 300, 62};

const QColor kRedRgb(255, 0, 0);
const QColor kBlueRgb(0, 0, 255);
const QColor kBlack(0, 0, 0);
// The overlay's text colour 0x00FFFF is expected on screen as yellow, so overlay colours keep red
// in the low byte.
const QColor kYellow(255, 255, 0);
// The box colour 0x151515 at opacity 180 over red.
const QColor kBoxOverRed(90, 15, 15);

struct PaintCase {
    const char* name;
    QSize pane;
    std::optional<BlitRect> target; // pane coordinates; none: the whole pane
    std::optional<BlitRect> source; // picture coordinates; none: the whole picture
    std::u16string_view text;
    // Checked on the grab directly in pane coordinates, without mapping through source and target.
    std::vector<QPoint> blackAt; // pane points the picture does not cover
};

void PrintTo(const PaintCase& c, std::ostream* out) {
    *out << c.name;
}

class PanePaint : public ::testing::TestWithParam<PaintCase> {};

// BlitRect keeps exclusive right and bottom while QRect takes a size, so kBox becomes QRect(2, 2,
// 298, 60).
QRect ToQRect(const BlitRect& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Where a picture pixel lands in the pane.
QPoint ToPane(QPoint picture, const QRect& source, const QRect& target) {
    // Integer scaling from source to target: for HalfSize (120, 250) maps to (120 * 320 / 640, 250
    // * 180 / 360) = (60, 125); for SourceRightHalf (520, 250) maps to ((520 - 320) * 320 / 320,
    // 250) = (200, 250).
    return QPoint(target.x() + (picture.x() - source.x()) * target.width() / source.width(),
                  target.y() + (picture.y() - source.y()) * target.height() / source.height());
}

// Creates, uploads and presents on a worker thread, then waits for the pane to count the painted
// picture before grabbing it.
TEST_P(PanePaint, ShowsPictureAndOverlayWhereTheyBelong) {
    const PaintCase& c = GetParam();
    auto pane = MakeShownPane(c.pane.width(), c.pane.height());
    // Read after MakeShownPane has seen the background paint, so the wait below can only end on a
    // picture paint.
    const uint64_t paintedBefore = pane->PaintedPictures();
    const auto picture = HalvesPicture(kWidth, kHeight, kRed, kBlue);
    const BlitOverlay overlay = MakeOverlay(c.text, kBox);
    const BlitFont font = ArialFont();
    void* window = pane->Handle();

    BlitRenderer* renderer = nullptr;
    OnWorker([&] {
        // An ASSERT inside the lambda returns only from the lambda, so the checks after OnWorker
        // guard the rest of the test.
        ASSERT_EQ(0, Blit_Initial(&renderer, window, kWidth, kHeight, 0, 1, "YUY2", &font));
        ASSERT_EQ(0, Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight,
                                     c.source ? &*c.source : nullptr, 0, 1, &overlay));
        ASSERT_EQ(0, Blit_Render(renderer, window, 1, c.target ? &*c.target : nullptr, 0, 0));
    });
    ASSERT_NE(renderer, nullptr);
    // The repaint the worker asked for arrives through the window thread's queue.
    ASSERT_TRUE(WaitUntil([&] { return pane->PaintedPictures() > paintedBefore; }));
    EXPECT_EQ(pane->PictureSize(), QSize(kWidth, kHeight));

    const QImage shot = pane->grab().toImage();
    const QRect source = c.source ? ToQRect(*c.source) : QRect(0, 0, kWidth, kHeight);
    const QRect target = c.target ? ToQRect(*c.target) : QRect(QPoint(0, 0), c.pane);
    // Picture points cropped away by the source rectangle are not on screen, so their checks are
    // skipped.
    auto visible = [&](QPoint p) { return source.contains(p); };

    // The first two points lie in the red and blue halves; the third lies inside kBox near its
    // lower-right corner, over the red half.
    const QPoint leftHalf(120, 250), rightHalf(520, 250), boxWithoutText(285, 55);
    if (visible(leftHalf)) {
        EXPECT_TRUE(ColourNear(shot, ToPane(leftHalf, source, target), kRedRgb));
    }
    if (visible(rightHalf)) {
        EXPECT_TRUE(ColourNear(shot, ToPane(rightHalf, source, target), kBlueRgb));
    }
    if (visible(boxWithoutText)) {
        // Box colour 0x15 = 21 at opacity 180 over red gives 21 * 180 / 255 + 255 * 75 / 255,
        // about 90, for red and about 15 for green and blue, the kBoxOverRed values; with empty
        // text no box is drawn, so the point stays red.
        EXPECT_TRUE(ColourNear(shot, ToPane(boxWithoutText, source, target),
                               c.text.empty() ? kRedRgb : kBoxOverRed));
    }
    if (!c.text.empty() && visible(QPoint(kBox.left, kBox.top))) {
        // The text is looked for in the left half of the box, from its top-left corner to (150,
        // 62), both mapped into the pane.
        const QRect textArea(ToPane(QPoint(kBox.left, kBox.top), source, target),
                             ToPane(QPoint(kBox.right / 2, kBox.bottom), source, target));
        // Tolerance 40 instead of the default 8, since only some pixel of the area has to come
        // close to yellow.
        EXPECT_TRUE(AnyPixelNear(shot, textArea, kYellow, 40)) << "no text in the box";
    }
    // Points outside the target rectangle must show the pane's black background.
    for (const QPoint& p : c.blackAt) {
        EXPECT_TRUE(ColourNear(shot, p, kBlack));
    }

    Blit_Release(&renderer);
    EXPECT_EQ(renderer, nullptr);
}

// TargetInsidePane draws into rows 50 to 274 of a 400 by 300 pane, leaving (200, 20) and (200,
// 290) black; SourceRightHalf crops to the blue half, so the red-half, box and text checks are
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PanePaint,
    ::testing::Values(
        PaintCase{"SameSize", {640, 360}, std::nullopt, std::nullopt, u"AB", {}},
        PaintCase{"HalfSize", {320, 180}, std::nullopt, std::nullopt, u"AB", {}},
        PaintCase{"StretchedUnequally", {960, 400}, std::nullopt, std::nullopt, u"AB", {}},
        PaintCase{"TargetInsidePane",
                  {400, 300},
                  BlitRect{0, 50, 400, 275},
                  std::nullopt,
                  u"AB",
                  {{200, 20}, {200, 290}}},
        PaintCase{"EmptyTextDrawsNoBox", {640, 360}, std::nullopt, std::nullopt, u"", {}},
        PaintCase{
            "SourceRightHalf", {320, 360}, std::nullopt, BlitRect{320, 0, 640, 360}, u"AB", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Colour conversion across the range, extremes included: one chroma pair per colour, each pair
// stretched over a block of the pane so nearest-pixel scaling shows it unchanged.
TEST(PanePaint, ColoursFollowBt601VideoRange) {
    struct Sample {
        Yuv yuv;
        QColor rgb;
    };
    // Video-range BT.601 conversion to compare against: Y is scaled up from its 16 offset and U, V
    // are centred on 128, each channel rounded and clamped to 0..255.
    auto reference = [](Yuv c) {
        const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
        auto clamp = [](double x) { return std::clamp(static_cast<int>(std::lround(x)), 0, 255); };
        return QColor(clamp(y + 1.596 * v), clamp(y - 0.391 * u - 0.813 * v), clamp(y + 2.018 * u));
    };
    // Besides the named colours, the extremes test clamping: {16, 128, 128} gives black, {235,
    // 128, 128} gives 1.164 * 219 rounded to 255, and {0, 0, 0} gives red and blue clamped to 0
    // and green -18.624 + 50.048 + 104.064 = 135.488, rounded to 135.
    const Yuv colours[] = {
        kRed,      kGreen,          kBlue,         {16, 128, 128}, {235, 128, 128}, {126, 128, 128},
        {0, 0, 0}, {255, 255, 255}, {255, 0, 255}, {0, 255, 0},    {180, 44, 200},  {60, 200, 90}};
    // Each picture pixel is stretched to a 12 by 12 block: 12 colours give a 24 by 1 picture in a
    // 288 by 12 pane.
    constexpr int kBlock = 12;
    const int pairs = static_cast<int>(std::size(colours));
    std::vector<uint8_t> picture;
    // Both pixels of a pair share one Y, U and V, so each pair shows a single colour.
    for (const Yuv& c : colours)
        picture.insert(picture.end(), {c.y, c.u, c.y, c.v});

    auto pane = MakeShownPane(pairs * 2 * kBlock, kBlock);
    BlitRenderer* renderer = nullptr;
    OnWorker([&] {
        ASSERT_EQ(0, Blit_Initial(&renderer, pane->Handle(), pairs * 2, 1, 0, 1, "YUY2", nullptr));
        ASSERT_EQ(
            0, Blit_UpdateData(renderer, 0, picture.data(), pairs * 2, 1, nullptr, 0, 1, nullptr));
        ASSERT_EQ(0, Blit_Render(renderer, pane->Handle(), 1, nullptr, 0, 0));
    });
    const QImage shot = pane->grab().toImage();
    for (int i = 0; i < pairs; ++i) {
        const QColor expected = reference(colours[i]);
        for (int pixel = 0; pixel < 2; ++pixel) {
            // Samples the centre of each pixel's block, x = (2i + pixel) * 12 + 6 and y = 6, away
            // from block edges.
            EXPECT_TRUE(ColourNear(shot, QPoint((2 * i + pixel) * kBlock + kBlock / 2, kBlock / 2),
                                   expected, 2))
                << "colour " << i;
        }
    }
    Blit_Release(&renderer);
}

// A worker faster than the window thread: the pane shows the newest picture, never an older one.
TEST(PanePaint, LatestPictureWins) {
    auto pane = MakeShownPane(320, 180);
    const uint64_t paintedBefore = pane->PaintedPictures();
    void* window = pane->Handle();
    const auto red = SolidPicture(kWidth, kHeight, kRed);
    const auto green = SolidPicture(kWidth, kHeight, kGreen);
    const auto blue = SolidPicture(kWidth, kHeight, kBlue);

    BlitRenderer* renderer = nullptr;
    // All three pictures are presented before the window thread handles any event, since it is
    // blocked in OnWorker until the worker ends.
    OnWorker([&] {
        ASSERT_EQ(0, Blit_Initial(&renderer, window, kWidth, kHeight, 0, 1, "YUY2", nullptr));
        for (const auto* picture : {&red, &green, &blue}) {
            ASSERT_EQ(0, Blit_UpdateData(renderer, 0, picture->data(), kWidth, kHeight, nullptr, 0,
                                         1, nullptr));
            ASSERT_EQ(0, Blit_Render(renderer, window, 1, nullptr, 0, 0));
        }
    });
    // However many repaints arrive, the pane must then show blue, the last picture presented.
    ASSERT_TRUE(WaitUntil([&] { return pane->PaintedPictures() > paintedBefore; }));
    EXPECT_TRUE(ColourNear(pane->grab().toImage(), QPoint(160, 90), kBlueRgb));
    Blit_Release(&renderer);
}

// Releasing from a worker makes the pane paint its background again.
TEST(PanePaint, ReleaseShowsBackgroundAgain) {
    auto pane = MakeShownPane(320, 180);
    void* window = pane->Handle();
    const auto picture = SolidPicture(kWidth, kHeight, kRed);
    BlitRenderer* renderer = nullptr;
    OnWorker([&] {
        ASSERT_EQ(0, Blit_Initial(&renderer, window, kWidth, kHeight, 0, 1, "YUY2", nullptr));
        ASSERT_EQ(0, Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1,
                                     nullptr));
        ASSERT_EQ(0, Blit_Render(renderer, window, 1, nullptr, 0, 0));
    });
    ASSERT_TRUE(WaitUntil([&] { return !pane->PictureSize().isEmpty(); }));
    ASSERT_TRUE(ColourNear(pane->grab().toImage(), QPoint(160, 90), kRedRgb));

    // Released on a worker while the window thread waits; the size check right after the join
    // shows the release clears the pane's picture without any event processing.
    OnWorker([&] { Blit_Release(&renderer); });
    EXPECT_EQ(renderer, nullptr);
    EXPECT_TRUE(pane->PictureSize().isEmpty());
    // grab() paints the pane once more; with no picture that paint draws only background and must
    // not raise the picture count.
    const uint64_t painted = pane->PaintedPictures();
    const QImage shot = pane->grab().toImage();
    EXPECT_TRUE(ColourNear(shot, QPoint(160, 90), kBlack));
    EXPECT_TRUE(ColourNear(shot, QPoint(0, 0), kBlack));
    EXPECT_EQ(pane->PaintedPictures(), painted) << "a background paint counted as a picture";
}

} // namespace
} // namespace framepaint::testing
