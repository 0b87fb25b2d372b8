// Pictures, overlays and waits shared by the renderer tests.
#ifndef FRAMEPAINT_TESTS_PANE_SUPPORT_H
#define FRAMEPAINT_TESTS_PANE_SUPPORT_H

#include "framepaint.h"
#include "framepaint_pane.h"

#include <QColor>
#include <QImage>
#include <QPoint>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace framepaint::testing {

// A video-range BT.601 colour.
struct Yuv {
    uint8_t y, u, v;
};
inline constexpr Yuv kRed{81, 90, 240};
inline constexpr Yuv kBlue{41, 240, 110};
inline constexpr Yuv kGreen{145, 54, 34};

// YUYV picture whose left half is one colour and right half another.
std::vector<uint8_t> HalvesPicture(int width, int height, Yuv left, Yuv right);
inline std::vector<uint8_t> SolidPicture(int width, int height, Yuv colour) {
    return HalvesPicture(width, height, colour, colour);
}

// The overlay the program draws: yellow text on a dark box at opacity 180.
BlitOverlay MakeOverlay(std::u16string_view text, BlitRect rect);
BlitFont ArialFont();

// Processes window events until condition holds; false after timeout.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A pane that is shown and has painted once.
std::unique_ptr<PaneWidget> MakeShownPane(int width, int height);

// Runs work on a thread of its own and waits for it (the renderer never waits for the window
// thread, so the window thread may block here).
void OnWorker(const std::function<void()>& work);

::testing::AssertionResult ColourNear(const QImage& image, QPoint at, QColor expected,
                                      int tolerance = 8);

// True when some pixel of the area is close to the colour.
bool AnyPixelNear(const QImage& image, const QRect& area, QColor colour, int tolerance);

} // namespace framepaint::testing

#endif
