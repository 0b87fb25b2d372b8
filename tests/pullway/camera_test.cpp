// A "video=<name>" URL through the test camera: raw pictures, x264 access units, teardown.
#include "frame_collector.h"
#include "nal_units.h"
#include "pullway.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace pullway::testing;
using namespace std::chrono_literals;

namespace {

// Each test gets a freshly initialised stream with the test devices registered, audio on and the
// collector's callback set. If an assertion in SetUp fails, TearDown still runs, and
// Pullway_Deinit accepts a null stream (see BadArgumentsAreRefused).
class CameraStream : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestDevices();
        ASSERT_EQ(Pullway_Init(&stream_, 0), 0);
        ASSERT_NE(stream_, nullptr);
        Pullway_SetAudioEnable(stream_, 1);
        Pullway_SetCallback(stream_, &FrameCollector::Callback);
    }
    void TearDown() override { Pullway_Deinit(stream_); }

    PullwayStream* stream_ = nullptr;
    // TearDown deinitialises the stream while frames_ is still alive, so callbacks that use it as
    // user data end first.
    FrameCollector frames_;
};

TEST_F(CameraStream, DeliversRawPicturesAndConstrainedBaselineH264) {
    const std::string url = std::string("video=") + kTestCamera;
    // The final 1 also asks for raw pictures; the test without raw pictures passes 0 and expects
    // none.
    ASSERT_EQ(Pullway_OpenStream(stream_, url.c_str(), 1, &frames_, 1000, 20, 1), 0);
    // 2.5 s of video holds at least two key frames when they come at least every 2 s.
    ASSERT_TRUE(frames_.WaitFor(
        [](const auto& f) {
            // At 30 pictures a second, 75 access units are the 2.5 s named above.
            return FrameCollector::CountKind(f, PULLWAY_KIND_VIDEO, PULLWAY_CODEC_H264) >= 75 &&
                   FrameCollector::CountKind(f, PULLWAY_KIND_VIDEO, PULLWAY_CODEC_RAWVIDEO) >= 10;
        },
        20s));
    const auto all = frames_.Snapshot();

    ASSERT_EQ(all.front().kind, PULLWAY_KIND_MEDIA_INFO) << "media information comes first";
    EXPECT_EQ(all.front().media.videoCodec, PULLWAY_CODEC_H264);
    EXPECT_EQ(all.front().media.audioCodec, 0) << "a camera URL carries no audio";

    bool firstEncoded = true;
    double lastKey = -1, longestKeyGap = 0;
    for (const auto& f : all) {
        if (f.kind != PULLWAY_KIND_VIDEO)
            continue;
        EXPECT_EQ(f.info.width, 640);
        EXPECT_EQ(f.info.height, 480);
        if (f.info.codec == PULLWAY_CODEC_RAWVIDEO) {
            // This is three halves of a byte per pixel, as in 4:2:0 layouts: 307200 luma bytes
            // plus 2 × 76800 chroma bytes = 460800.
            EXPECT_EQ(f.info.length, 640u * 480u * 3u / 2u);
            continue;
        }
        ASSERT_EQ(f.info.codec, PULLWAY_CODEC_H264);
        // Seconds and microseconds are combined, so gaps between key frames come out in seconds.
        const double t = f.info.timestampSec + f.info.timestampUsec / 1e6;
        if (firstEncoded) {
            EXPECT_EQ(f.info.frameType, 1) << "the first access unit is a key frame";
            // The SPS must lie within the first 64 payload bytes the collector keeps, or
            // H264Profile returns -1.
            const auto [profile, constraints] = H264Profile(f.head);
            EXPECT_EQ(profile, 66) << "baseline";
            EXPECT_NE(constraints & 0x40, 0) << "constraint_set1: constrained baseline";
            firstEncoded = false;
        }
        if (f.info.frameType == 1) {
            if (lastKey >= 0)
                longestKeyGap = std::max(longestKeyGap, t - lastKey);
            lastKey = t;
        }
    }
    EXPECT_GT(lastKey, 0) << "more than one key frame";
    EXPECT_LE(longestKeyGap, 2.0);
}

TEST_F(CameraStream, WithoutRawPicturesOnlyH264Arrives) {
    const std::string url = std::string("video=") + kTestCamera;
    ASSERT_EQ(Pullway_OpenStream(stream_, url.c_str(), 1, &frames_, 1000, 20, 0), 0);
    ASSERT_TRUE(frames_.WaitFor(
        [](const auto& f) { return FrameCollector::CountKind(f, PULLWAY_KIND_VIDEO) >= 10; }, 20s));
    EXPECT_EQ(
        FrameCollector::CountKind(frames_.Snapshot(), PULLWAY_KIND_VIDEO, PULLWAY_CODEC_RAWVIDEO),
        0u);
}

TEST_F(CameraStream, UnknownCameraIsRefused) {
    // An unknown camera yields -2, apart from the -1 used for bad arguments.
    EXPECT_EQ(Pullway_OpenStream(stream_, "video=No Such Camera", 1, &frames_, 1000, 20, 1), -2);
}

TEST(CameraTeardown, NoCallbackRunsAfterDeinitReturns) {
    RegisterTestDevices();
    // Counts all callbacks and those that begin after Deinit has returned. The counters are
    // atomics because callbacks arrive on another thread while the test sleeps.
    struct Guard {
        std::atomic<bool> released{false};
        std::atomic<int> frames{0};
        std::atomic<int> late{0};
    } guard;
    PullwayStream* stream = nullptr;
    ASSERT_EQ(Pullway_Init(&stream, 0), 0);
    Pullway_SetCallback(stream, [](void* user, int, const void*, StreamFrameInfo*) {
        auto* g = static_cast<Guard*>(user);
        if (g->released)
            ++g->late;
        ++g->frames;
        std::this_thread::sleep_for(2ms); // widen the window in which Deinit races a callback
        return 0;
    });
    const std::string url = std::string("video=") + kTestCamera;
    ASSERT_EQ(Pullway_OpenStream(stream, url.c_str(), 1, &guard, 1000, 20, 1), 0);
    // Waits up to 2000 × 5 ms = 10 s for 20 callbacks.
    for (int i = 0; i < 2000 && guard.frames < 20; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(guard.frames, 20);
    Pullway_Deinit(stream);
    // This is set only after Deinit returns, so any callback that still starts sees it and counts
    // as late. The 200 ms wait gives such a callback time to appear.
    guard.released = true;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(guard.late, 0);
}

TEST(PullwayArguments, BadArgumentsAreRefused) {
    // Null handles are refused with -1, but Deinit of null returns 0.
    EXPECT_EQ(Pullway_Init(nullptr, 0), -1);
    EXPECT_EQ(Pullway_SetAudioEnable(nullptr, 1), -1);
    EXPECT_EQ(Pullway_SetCallback(nullptr, nullptr), -1);
    EXPECT_EQ(Pullway_OpenStream(nullptr, "rtsp://127.0.0.1/x", 1, nullptr, 1000, 20, 1), -1);
    EXPECT_EQ(Pullway_Deinit(nullptr), 0);

    PullwayStream* stream = nullptr;
    ASSERT_EQ(Pullway_Init(&stream, 0), 0);
    struct Case {
        int codec, rate, channels, expected;
    };
    // Both G.711 laws pass at 8000 and 16000 Hz with one or two channels; AAC, 100 Hz and three
    // channels are refused.
    for (const Case& c :
         {Case{PULLWAY_CODEC_PCM_MULAW, 8000, 1, 0}, Case{PULLWAY_CODEC_PCM_ALAW, 16000, 2, 0},
          Case{PULLWAY_CODEC_AAC, 8000, 1, -1}, Case{PULLWAY_CODEC_PCM_MULAW, 100, 1, -1},
          Case{PULLWAY_CODEC_PCM_MULAW, 8000, 3, -1}})
        EXPECT_EQ(Pullway_SetAudioOutFormat(stream, c.codec, c.rate, c.channels), c.expected)
            << c.codec << " " << c.rate << " " << c.channels;
    // A valid stream does not save a null or empty URL from -1.
    EXPECT_EQ(Pullway_OpenStream(stream, nullptr, 1, nullptr, 1000, 20, 1), -1);
    EXPECT_EQ(Pullway_OpenStream(stream, "", 1, nullptr, 1000, 20, 1), -1);
    Pullway_Deinit(stream);
}

} // namespace
