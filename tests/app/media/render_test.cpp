// DecodeAndRender into a real pane: the first frame of a pane and of every pane size is not shown,
// a released context shows its first frame into an unchanged pane, and remote H.264 is decoded
// and drawn by the remote video worker.
#include "gui_support.h"
#include "media/media_pipeline.h"
#include "media/render_context.h"

#include "media_files.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace velanti::app;
using namespace velanti::app::testing;
using namespace std::chrono_literals;

namespace {

// One raw I420 picture through the context on this thread.
void DrawRaw(RenderContext& context, int width, int height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2, 0x60);
    StreamFrameInfo info{};
    info.codec = PULLWAY_CODEC_RAWVIDEO;
    info.frameType = 1;
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    info.length = static_cast<uint32_t>(picture.size());
    DecodeAndRender(context, picture.data(), info, 1);
}

TEST(DecodeAndRender, FrameAfterEveryPaneSizeChangeIsNotShown) {
    auto pane = MakeShownPane(320, 240);
    RenderContext context;
    context.window = pane->Handle();

    struct Step {
        std::string what;
        std::function<void()> before;
        int width, height; // the picture drawn
        bool shown;
    };
    const std::vector<Step> steps{
        {"first frame of a new pane", {}, 64, 48, false},
        {"second frame", {}, 64, 48, true},
        {"pane resized",
         [&] {
             pane->resize(400, 300);
             ASSERT_TRUE(WaitUntil([&] { return ClientRect(*pane).right == 400; }));
         },
         64, 48, false},
        {"after the resize", {}, 64, 48, true},
        {"released, pane unchanged (a new run)",
         [&] {
             context.Release();
             context.startTime = 0;
         },
         64, 48, true},
        {"picture size changes", {}, 32, 24, true},
    };
    uint64_t drawn = 0;
    for (const Step& s : steps) {
        if (s.before) {
            s.before();
        }
        DrawRaw(context, s.width, s.height);
        drawn += s.shown;
        EXPECT_EQ(context.picturesDrawn.load(), drawn) << s.what;
        EXPECT_EQ(context.renderer != nullptr, s.shown) << s.what;
    }
    EXPECT_TRUE(WaitUntil([&] { return pane->PictureSize() == QSize(32, 24); }))
        << "the pane shows the last picture at its own size";
    context.Release();
}

TEST(DecodeAndRender, FramesThatCannotBeDrawnAreDropped) {
    auto pane = MakeShownPane(160, 120);
    RenderContext context;
    context.window = pane->Handle();
    DrawRaw(context, 64, 48); // makes the renderer and records the rectangle

    std::vector<uint8_t> garbage(64, 0xAB);
    StreamFrameInfo info{};
    info.length = static_cast<uint32_t>(garbage.size());
    DecodeAndRender(context, garbage.data(), info, 0); // not H.264: the decoder finds nothing
    info.width = 64;
    info.height = 48;
    DecodeAndRender(context, garbage.data(), info, 1); // raw, but shorter than its size says
    DecodeAndRender(context, nullptr, info, 1);
    EXPECT_EQ(context.picturesDrawn.load(), 0u);
    DrawRaw(context, 64, 48);
    EXPECT_EQ(context.picturesDrawn.load(), 1u) << "a later good frame still draws";
    context.Release();
}

TEST(RemoteVideo, H264FramesQueuedBeforeTheWorkerStartsAreDecodedAndDrawn) {
    pullway::testing::RegisterTestDevices(); // initialises GStreamer for the encoder
    const auto units = pullway::testing::EncodeAccessUnits("x264enc", 320, 240, 30);
    ASSERT_EQ(units.size(), 30u);
    auto pane = MakeShownPane(352, 288);
    MediaPipeline media;
    media.SetAudioWriter(nullptr);
    media.SetRemotePane(pane->Handle());
    for (size_t i = 0; i < units.size(); ++i) {
        media.RemoteVideoFrame(units[i].data(), static_cast<int>(units[i].size()), i == 0 ? 1 : 0,
                               0);
    }
    media.StartRemoteWorkers();
    // The first picture only sets up the new pane's size; the other 29 are shown.
    ASSERT_TRUE(WaitUntil([&] { return media.RemoteRender().picturesDrawn.load() == 29; }))
        << media.RemoteRender().picturesDrawn.load();
    EXPECT_TRUE(WaitUntil([&] { return pane->PictureSize() == QSize(320, 240); }));
    EXPECT_GT(pane->PaintedPictures(), 0u);
    EXPECT_EQ(media.RemoteRender().framesDrawn, 29);

    media.StopRemoteWorkers();
    media.ReleaseRemoteRender();
    EXPECT_EQ(media.RemoteRender().converter, nullptr);
    EXPECT_EQ(media.RemoteRender().renderer, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return pane->PictureSize().isEmpty(); }))
        << "a released renderer leaves the pane to its background";
}

} // namespace
