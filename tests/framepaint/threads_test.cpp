// Workers drawing while the window thread resizes and paints: nothing crashes, nothing is left
// behind, and each pane ends on its background.
#include "pane_support.h"

#include <QCoreApplication>
#include <QPixmap>

#include <atomic>
#include <string>
#include <thread>

namespace framepaint::testing {
namespace {

// Size of every picture the workers upload and of every renderer they make; the panes are sized
// separately, so this stays fixed while the client rectangles change.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Lets a worker compare the client rectangle it just read with the one it last recorded; a change
// in any one of the four edges counts.
bool operator!=(const BlitRect& a, const BlitRect& b) {
    return a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom;
}

// Draws the way the program's video workers do: a renderer made lazily, dropped and remade
// whenever the pane's client rectangle changed, one overlay text per frame.
class VideoWorker {
public:
    explicit VideoWorker(void* window) : window_(window) {}

    // Runs until stop is set and at least minFramesAfterStop frames were presented after it.
    void Run(const std::atomic<bool>& stop, int minFramesAfterStop) {
        // Two pictures that alternate by frame parity, so consecutive presents never upload the
        // same data.
        const std::vector<uint8_t> pictures[] = {HalvesPicture(kWidth, kHeight, kRed, kBlue),
                                                 HalvesPicture(kWidth, kHeight, kGreen, kRed)};
        const BlitFont font = ArialFont();
        BlitRenderer* renderer = nullptr;
        // Value-initialised, so unless the first client rectangle reads as all zero, the first
        // pass releases the renderer it just made and only records the rectangle.
        BlitRect last{};
        int afterStop = 0;
        // The loop only ends once afterStop reaches minFramesAfterStop. Passes that find the
        // rectangle changed leave through continue without counting, so after resizing stops a
        // worker still needs that many passes on a rectangle that holds still.
        for (int frame = 0; afterStop < minFramesAfterStop; ++frame) {
            // Read once, before drawing, so a pass counts toward afterStop only if stop was
            // already set when it began.
            const bool stopping = stop.load();
            // The renderer is remade lazily here after each release below. A failure to make it or
            // to read the rectangle ends the run, and done is still set.
            if (!renderer &&
                Blit_Initial(&renderer, window_, kWidth, kHeight, 0, 1, "YUY2", &font) != 0) {
                ++failures;
                break;
            }
            BlitRect client{};
            if (Blit_GetClientRect(window_, &client) != 0) {
                ++failures;
                break;
            }
            if (client != last) {
                Blit_Release(&renderer);
                last = client;
                continue;
            }
            // The frame number changes the overlay text each pass. Widening the ASCII digits one
            // char at a time is enough for std::u16string.
            const std::string count = std::to_string(frame);
            const std::u16string text =
                u"[320 x 240]  0000:00:01  " + std::u16string(count.begin(), count.end());
            // The third value is 18 per character: at frame 7 the text has 26 characters, giving
            // 468.
            const BlitOverlay overlay =
                MakeOverlay(text, BlitRect{2, 2, 18 * static_cast<int>(text.size()), 32});
            const auto& picture = pictures[frame % 2];
            if (Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1,
                                &overlay) != 0 ||
                Blit_Render(renderer, window_, 1, &client, 0, 0) != 0)
                ++failures;
            else
                ++presented;
            if (stopping)
                ++afterStop;
        }
        // Also reached after a failure break, so no renderer outlives Run; done is set only after
        // the release.
        Blit_Release(&renderer);
        done = true;
    }

    // Atomic because the test thread reads these while the worker may still be writing them.
    std::atomic<int> presented{0};
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};

private:
    void* window_;
};

// Two panes, as in the program (local and remote), each with its own worker.
TEST(PaneThreads, FramesWhilePanesResizeThenRelease) {
    auto local = MakeShownPane(683, 372);
    auto remote = MakeShownPane(683, 372);
    VideoWorker localWorker(local->Handle()), remoteWorker(remote->Handle());
    std::atomic<bool> stopResizing{false};
    std::thread localThread([&] { localWorker.Run(stopResizing, 30); });
    std::thread remoteThread([&] { remoteWorker.Run(stopResizing, 30); });

    // Sizes cycle through widths 200–799 and heights 150–549; at step 1 local becomes 237×203 and
    // remote 259×181.
    for (int step = 0; step < 300; ++step) {
        local->resize(200 + (step * 37) % 600, 150 + (step * 53) % 400);
        remote->resize(200 + (step * 59) % 600, 150 + (step * 31) % 400);
        // Resize and paint events run here on the window thread while both workers keep rendering.
        QCoreApplication::processEvents();
        if (step % 25 == 0)
            remote->grab();
    }
    stopResizing = true;
    const bool finished =
        WaitUntil([&] { return localWorker.done && remoteWorker.done; }, std::chrono::seconds(120));
    // Both threads are joined before ASSERT_TRUE, so its early return never destroys a joinable
    // std::thread, which would call std::terminate.
    localThread.join();
    remoteThread.join();
    ASSERT_TRUE(finished);

    for (auto* worker : {&localWorker, &remoteWorker}) {
        EXPECT_EQ(worker->failures, 0);
        EXPECT_GE(worker->presented, 30);
    }
    // Once every renderer is released, a pane holds no picture and its centre shows black.
    for (auto* pane : {local.get(), remote.get()}) {
        EXPECT_TRUE(pane->PictureSize().isEmpty());
        EXPECT_TRUE(ColourNear(pane->grab().toImage(), pane->rect().center(), QColor(0, 0, 0)));
    }
}

// Renderers made, used and released over and over while the window thread keeps painting.
TEST(PaneThreads, ReleaseWhileThePanePaints) {
    auto pane = MakeShownPane(400, 300);
    void* window = pane->Handle();
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Each of 300 cycles makes, fills, presents and releases its own renderer, with no font and no
    // client rectangle given.
    std::thread worker([&] {
        const auto picture = HalvesPicture(kWidth, kHeight, kRed, kBlue);
        const BlitOverlay overlay = MakeOverlay(u"release", BlitRect{2, 2, 200, 40});
        for (int cycle = 0; cycle < 300; ++cycle) {
            BlitRenderer* renderer = nullptr;
            if (Blit_Initial(&renderer, window, kWidth, kHeight, 0, 1, "YUY2", nullptr) != 0 ||
                Blit_UpdateData(renderer, 0, picture.data(), kWidth, kHeight, nullptr, 0, 1,
                                &overlay) != 0 ||
                Blit_Render(renderer, window, 1, nullptr, 0, 0) != 0)
                ++failures;
            Blit_Release(&renderer);
        }
        done = true;
    });
    // The window thread keeps forcing paints until the worker sets done, so releases overlap
    // painting.
    while (!done) {
        pane->repaint();
        QCoreApplication::processEvents();
    }
    worker.join();
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(pane->PictureSize().isEmpty());
    // (200, 150) is the centre of the 400×300 pane.
    EXPECT_TRUE(ColourNear(pane->grab().toImage(), QPoint(200, 150), QColor(0, 0, 0)));
}

} // namespace
} // namespace framepaint::testing
