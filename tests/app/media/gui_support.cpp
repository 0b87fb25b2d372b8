#include "gui_support.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <thread>

namespace velanti::app::testing {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void RunEventsFor(std::chrono::milliseconds duration) {
    WaitUntil([] { return false; }, duration);
}

BlitRect ClientRect(framepaint::PaneWidget& pane) {
    BlitRect rect{};
    Blit_GetClientRect(pane.Handle(), &rect);
    return rect;
}

std::unique_ptr<framepaint::PaneWidget> MakeShownPane(int width, int height) {
    auto pane = std::make_unique<framepaint::PaneWidget>();
    pane->resize(width, height);
    pane->show();
    WaitUntil([&] {
        const BlitRect r = ClientRect(*pane);
        return pane->isVisible() && r.right - r.left == width && r.bottom - r.top == height;
    });
    return pane;
}

} // namespace velanti::app::testing

// Under the leak sanitizer: GLib, GStreamer and font allocations that live until exit by design
// (the same libraries the GStreamer tests' suppression file lists).
// Visible, so the sanitizer runtime finds it despite the project's hidden default.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\n"
           "leak:libgstreamer-1.0.so\nleak:libgstbase-1.0.so\nleak:/gstreamer-1.0/\n"
           "leak:libx265.so\nleak:libfontconfig.so\nleak:libpulse.so\n";
}

// The panes need a QApplication on the main thread, which GoogleTest's runner does not make.
int main(int argc, char** argv) {
    // Also when CTest lists the tests, which happens without the tests' environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
