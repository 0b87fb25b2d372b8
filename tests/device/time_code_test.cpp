// The time code drawn into pictures and read back from them, on its own and through the encoder
// and decoder a call uses.
#include "send_log.h"
#include "time_code.h"
#include "time_code_stamp.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tc = velanti::device::timecode;

namespace {

// An I420 picture, black with neutral chroma.
struct Picture {
    Picture(int w, int h)
        : width(w), height(h), y(size_t(w) * h, 16), u(size_t(w / 2) * (h / 2), 128),
          v(size_t(w / 2) * (h / 2), 128) {}
    void Draw(uint32_t value) {
        tc::DrawI420(y.data(), width, u.data(), width / 2, v.data(), width / 2, width, height,
                     value);
    }
    // Reads the picture as a pane of paneWidth x paneHeight showing it scaled to nearest pixels.
    std::optional<uint32_t> ReadScaled(int paneWidth, int paneHeight) const {
        return tc::Read(
            [&](int x, int yy) {
                return int{y[size_t(yy * height / paneHeight) * width + x * width / paneWidth]};
            },
            paneWidth, paneHeight);
    }
    int width, height;
    std::vector<uint8_t> y, u, v;
};

TEST(TimeCode, Crc8OfKnownValues) {
    // Reference values of CRC-8, polynomial 0x07, initial 0xFF, over the big-endian bytes; the
    // page's reader (web/lib/time_code.js) is tested against the same values.
    EXPECT_EQ(tc::Crc8(0), 0xD1);
    EXPECT_EQ(tc::Crc8(0x12345678), 0xCD);
    EXPECT_EQ(tc::Crc8(0xFFFFFFFF), 0x0F);
}

TEST(TimeCode, ReadsBackAtEveryPaneSize) {
    const struct {
        int width, height;
    } panes[] = {{640, 360}, {683, 372}, {460, 372}, {320, 180}, {1366, 720}, {120, 68}};
    Picture picture(640, 360);
    picture.Draw(0xDEADBEEF);
    for (const auto& pane : panes)
        EXPECT_EQ(picture.ReadScaled(pane.width, pane.height), 0xDEADBEEFu)
            << pane.width << "x" << pane.height;
}

TEST(TimeCode, PicturesWithoutACodeReadAsNone) {
    Picture black(640, 360);
    EXPECT_EQ(black.ReadScaled(640, 360), std::nullopt);
    Picture white(640, 360);
    std::fill(white.y.begin(), white.y.end(), 235);
    EXPECT_EQ(white.ReadScaled(640, 360), std::nullopt);
    // One block flipped (a torn picture): the check byte no longer fits.
    Picture torn(640, 360);
    torn.Draw(0x00C0FFEE);
    const int middle = 328 * 640;
    for (int x = 0; x < 16; ++x)
        torn.y[size_t(middle + 16 * 5 + x)] ^= 0xFF;
    EXPECT_EQ(torn.ReadScaled(640, 360), std::nullopt);
    // Narrower than one pixel per block.
    EXPECT_EQ(black.ReadScaled(tc::kBlocks - 1, 20), std::nullopt);
}

TEST(TimeCode, ElapsedAcrossTheWrap) {
    EXPECT_EQ(tc::ElapsedMs(0xFFFFFFF6u, 5u), 15);
    EXPECT_EQ(tc::ElapsedMs(5u, 0xFFFFFFF6u), -15);
    EXPECT_EQ(tc::ElapsedMs(1000u, 1033u), 33);
}

// The pattern's stamp through the H.264 encoder settings velanti-device uses and a decoder: every
// decoded picture carries a time between the start and the end of the run. The source is made
// late on purpose (50 ms a picture at 30 per second), as on a busy machine: the pictures' time
// stamps follow their real capture times, which the codes carry, not their nominal 33 ms steps.
TEST(TimeCodeStamp, SurvivesH264WithRealCaptureTimes) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc is-live=true num-buffers=30 pattern=ball ! "
        "video/x-raw,width=640,height=360,framerate=30/1,format=I420 ! identity sleep-time=50000 ! "
        "identity name=timecode ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=60 bitrate=800 ! "
        "video/x-h264,profile=constrained-baseline ! avdec_h264 ! video/x-raw,format=I420 ! "
        "appsink name=out sync=false",
        &error);
    ASSERT_EQ(error, nullptr) << error->message;
    velanti::device::StampTimeCode(pipeline);
    // The device's log of handed-on pictures, as velanti-device writes it.
    const std::string sentPath =
        std::string(testing::TempDir()) + "/sent-" + std::to_string(::getpid());
    setenv("VELANTI_TIME_CODE_SEND_LOG", sentPath.c_str(), 1);
    auto sendLog = velanti::device::TimeCodeSendLog::FromEnvironment();
    unsetenv("VELANTI_TIME_CODE_SEND_LOG");
    ASSERT_NE(sendLog, nullptr);
    std::vector<uint32_t> codes;
    const uint32_t start = tc::NowMs();
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    int read = 0;
    uint32_t previous = start;
    GstClockTime previousPts = GST_CLOCK_TIME_NONE;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
        const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
        sendLog->Sent(pipeline, gst_segment_to_running_time(gst_sample_get_segment(sample),
                                                            GST_FORMAT_TIME, pts));
        GstVideoInfo info;
        ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(sample)));
        GstVideoFrame frame;
        ASSERT_TRUE(
            gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ));
        const auto* luma = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const auto code = tc::Read([&](int x, int y) { return int{luma[y * stride + x]}; },
                                   GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame));
        gst_video_frame_unmap(&frame);
        gst_sample_unref(sample);
        ASSERT_TRUE(code.has_value()) << "picture " << read;
        EXPECT_GE(tc::ElapsedMs(previous, *code), 0) << "picture " << read;
        if (read > 0) {
            const auto ptsStep = static_cast<int64_t>((pts - previousPts) / GST_MSECOND);
            const int64_t codeStep = tc::ElapsedMs(previous, *code);
            EXPECT_GE(codeStep, 45) << "picture " << read;
            EXPECT_NEAR(ptsStep, codeStep, 5) << "picture " << read;
        }
        previousPts = pts;
        codes.push_back(*code);
        EXPECT_LE(tc::ElapsedMs(*code, tc::NowMs()), 10000) << "picture " << read;
        previous = *code;
        ++read;
    }
    EXPECT_EQ(read, 30);
    // Each line's capture time is the code drawn into that picture, up to the milliseconds
    // between drawing and stamping.
    sendLog.reset();
    std::ifstream sent(sentPath);
    for (const uint32_t code : codes) {
        unsigned long captured = 0, handed = 0;
        ASSERT_TRUE(sent >> captured >> handed);
        EXPECT_NEAR(tc::ElapsedMs(code, uint32_t(captured)), 0, 3);
        EXPECT_GE(tc::ElapsedMs(uint32_t(captured), uint32_t(handed)), 0);
    }
    std::remove(sentPath.c_str());
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace
