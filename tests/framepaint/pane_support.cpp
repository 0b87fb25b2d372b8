/*
 * Builds YUYV test pictures, overlay and font structs, and the Qt helpers the renderer tests
 * share: a shown pane, a polling wait, a separate thread for renderer calls, and colour checks on
 * grabbed images. A typical test makes a pane with MakeShownPane, runs its renderer calls inside
 * OnWorker, waits with WaitUntil until the pane has painted, and checks pane->grab() with
 * ColourNear or AnyPixelNear. WaitUntil and MakeShownPane process events of the calling thread, so
 * they are called from the thread that owns the panes.
 */
#include "pane_support.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace framepaint::testing {

std::vector<uint8_t> HalvesPicture(int width, int height, Yuv left, Yuv right) {
    // Two bytes per pixel, laid out per pair as Y, U, Y, V; a 640 by 360 picture takes 460 800
    // bytes.
    std::vector<uint8_t> picture(static_cast<size_t>(width) * 2 * height);
    for (int row = 0; row < height; ++row) {
        uint8_t* pair = picture.data() + static_cast<size_t>(row) * width * 2;
        for (int x = 0; x < width; x += 2, pair += 4) {
            // The colour is chosen once per pair by its first column: with width 640, pairs
            // starting at 0 to 318 take left and those from 320 take right.
            const Yuv& colour = x < width / 2 ? left : right;
            pair[0] = colour.y;
            pair[1] = colour.u;
            pair[2] = colour.y;
            pair[3] = colour.v;
        }
    }
    return picture;
}

BlitOverlay MakeOverlay(std::u16string_view text, BlitRect rect) {
    BlitOverlay overlay{};
    // Leaves at least the last element zero, as the value-initialised overlay already holds it, so
    // the text stays terminated.
    const size_t length = std::min(text.size(), std::size(overlay.text) - 1);
    std::copy_n(text.begin(), length, overlay.text);
    overlay.alpha = 180;
    overlay.textColor = 0x00FFFF;
    overlay.backColor = 0x151515;
    overlay.textRect = rect;
    return overlay;
}

BlitFont ArialFont() {
    BlitFont font{};
    constexpr std::u16string_view kFace = u"Arial";
    // Five characters copied into a zeroed array, so the face name is terminated.
    std::copy(kFace.begin(), kFace.end(), font.faceName);
    font.width = 36;
    font.height = 36;
    return font;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before any event processing, so one that already holds returns true
    // at once.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Handles window events for at most 10 ms, then sleeps briefly so the loop does not spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::unique_ptr<PaneWidget> MakeShownPane(int width, int height) {
    auto pane = std::make_unique<PaneWidget>();
    pane->resize(width, height);
    pane->show();
    // The first paint of a new window is the background; waiting for it leaves later counts to
    // pictures only.
    WaitUntil([&] { return pane->isVisible() && !pane->visibleRegion().isEmpty(); });
    QCoreApplication::processEvents();
    return pane;
}

void OnWorker(const std::function<void()>& work) {
    std::thread worker(work);
    // join blocks the calling thread, usually the window thread, until the work ends.
    worker.join();
}

::testing::AssertionResult ColourNear(const QImage& image, QPoint at, QColor expected,
                                      int tolerance) {
    // Points outside the image fail with a message instead of reading a pixel that is not there.
    if (!image.rect().contains(at))
        return ::testing::AssertionFailure() << "(" << at.x() << ", " << at.y() << ") is outside";
    const QColor actual = image.pixelColor(at);
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << at.x() << ", " << at.y() << ") colour " << actual.red() << ","
           << actual.green() << "," << actual.blue() << " expected " << expected.red() << ","
           << expected.green() << "," << expected.blue();
}

bool AnyPixelNear(const QImage& image, const QRect& area, QColor colour, int tolerance) {
    // Only the part of the area inside the image is searched; QRect's right and bottom are
    // inclusive, hence the <= loops.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance &&
                std::abs(pixel.green() - colour.green()) <= tolerance &&
                std::abs(pixel.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

} // namespace framepaint::testing
