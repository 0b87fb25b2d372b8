// Per-picture cost of the renderer: Blit_UpdateData (YUYV to RGB into the renderer's picture),
// the paint of one presented picture into a pane of the program's size (683 x 372), and the whole
// path of one frame on one thread (update, render, the queued repaint). Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include "framepaint.h"
#include "framepaint_pane.h"

#include <QApplication>
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

constexpr int kPaneWidth = 683;
constexpr int kPaneHeight = 372;
constexpr std::u16string_view kStatus = u"[1280 x 720]  0001:02:05  100";

int HeightFor(int64_t width) {
    // Only 1920 maps to 1080; every other width, 1280 included, gets 720 lines.
    return width == 1920 ? 1080 : 720;
}

// Varying samples, so no shortcut for flat areas flatters the figures.
std::vector<uint8_t> TestPicture(int width, int height) {
    // YUYV takes two bytes per pixel, so a 1280x720 picture is 1,843,200 bytes.
    std::vector<uint8_t> picture(static_cast<size_t>(width) * 2 * height);
    uint32_t state = 12345;
    for (auto& byte : picture) {
        // A linear congruential step from a fixed seed gives the same bytes on every run; the top
        // 8 bits are taken because the low bits of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return picture;
}

// The overlay the program draws on each picture.
BlitOverlay StatusOverlay(int height) {
    BlitOverlay overlay{};
    std::copy(kStatus.begin(), kStatus.end(), overlay.text);
    overlay.alpha = 180;
    overlay.textColor = 0x00FFFF;
    overlay.backColor = 0x151515;
    // The text box is 4% of the picture height but never below 32: 720 lines give 28, which is
    // raised to 32, and 1080 lines give 43.
    const int bottom = static_cast<int>(static_cast<float>(height) * 0.04f);
    // The width allows 18 per character, so the 29-character status makes the box 522 wide.
    overlay.textRect = {2, 2, 18 * static_cast<int32_t>(kStatus.size()), bottom < 32 ? 32 : bottom};
    return overlay;
}

BlitFont ArialFont() {
    BlitFont font{};
    constexpr std::u16string_view kFace = u"Arial";
    std::copy(kFace.begin(), kFace.end(), font.faceName);
    font.width = 36;
    font.height = 36;
    return font;
}

// A shown pane with a renderer for pictures of the benchmark's size.
struct Scene {
    // Each initialiser depends on an earlier one (height on width, picture on height), which works
    // only because the fields are declared in that order.
    explicit Scene(int width)
        : width(width), height(HeightFor(width)), picture(TestPicture(width, height)),
          overlay(StatusOverlay(height)) {
        pane.resize(kPaneWidth, kPaneHeight);
        pane.show();
        // Lets the show take effect before the pane's handle is passed to Blit_Initial.
        QCoreApplication::processEvents();
        const BlitFont font = ArialFont();
        Blit_Initial(&renderer, pane.Handle(), width, height, 0, 1, "YUY2", &font);
    }
    // The destructor body runs before any member is destroyed, so the renderer is released while
    // the pane still exists.
    ~Scene() { Blit_Release(&renderer); }

    bool Update() {
        const BlitRect all{0, 0, width, height};
        return Blit_UpdateData(renderer, 0, picture.data(), width, height, &all, 0, 1, &overlay) ==
               0;
    }
    bool Render() {
        const BlitRect client{0, 0, kPaneWidth, kPaneHeight};
        return Blit_Render(renderer, pane.Handle(), 1, &client, 0, 0) == 0;
    }

    int width;
    int height;
    std::vector<uint8_t> picture;
    BlitOverlay overlay;
    framepaint::PaneWidget pane;
    BlitRenderer* renderer = nullptr;
};

void BM_UpdateData(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!scene.Update()) {
            state.SkipWithError("Blit_UpdateData refused the picture");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PaintPicture(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    // One update and render first, so there is a presented picture for the timed repaints to draw.
    if (!scene.Update() || !scene.Render()) {
        state.SkipWithError("no picture to paint");
        return;
    }
    // Handles the repaint queued by that render, so it is not counted in before.
    QCoreApplication::processEvents();
    const uint64_t before = scene.pane.PaintedPictures();
    for (auto _ : state)
        scene.pane.repaint();
    // The pictures the pane reports painted, divided by the number of repaint calls.
    state.counters["pictures/paint"] = static_cast<double>(scene.pane.PaintedPictures() - before) /
                                       static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_WholeFrame(benchmark::State& state) {
    Scene scene(static_cast<int>(state.range(0)));
    const uint64_t before = scene.pane.PaintedPictures();
    for (auto _ : state) {
        if (!scene.Update() || !scene.Render()) {
            state.SkipWithError("a frame was refused");
            break;
        }
        // Delivers the repaint that Render queued inside the timed loop, so the frame's paint is
        // part of its measured cost.
        QCoreApplication::processEvents();
    }
    state.counters["pictures/frame"] = static_cast<double>(scene.pane.PaintedPictures() - before) /
                                       static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_UpdateData)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintPicture)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFrame)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The platform has to be chosen before QApplication is constructed; a QT_QPA_PLATFORM that is
    // already set is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication is created first so it removes its own arguments from argc and argv before the
    // benchmark library checks what is left.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
