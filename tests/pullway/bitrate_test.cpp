// The camera encoder's rate: set before opening (start rate) and while running (it follows at
// once); a file or network stream is passed through and cannot follow.
#include "frame_collector.h"
#include "media_files.h"
#include "pullway.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <string>

using namespace pullway::testing;
using namespace std::chrono_literals;

namespace {

// Bytes of the encoded access units delivered from position `from` on, and how many there were.
size_t EncodedBytes(const std::vector<ReceivedFrame>& frames, size_t from, size_t* count) {
    size_t bytes = 0, n = 0, seen = 0;
    for (const auto& f : frames) {
        if (f.kind != PULLWAY_KIND_VIDEO || f.info.codec != PULLWAY_CODEC_H264)
            continue;
        if (seen++ >= from) {
            bytes += f.info.length;
            ++n;
        }
    }
    if (count)
        *count = n;
    return bytes;
}

size_t EncodedCount(const std::vector<ReceivedFrame>& frames) {
    size_t n = 0;
    EncodedBytes(frames, 0, &n);
    return n;
}

TEST(CameraBitrate, EncoderFollowsANewRateWhileRunning) {
    RegisterTestDevices();
    PullwayStream* stream = nullptr;
    ASSERT_EQ(Pullway_Init(&stream, 0), 0);
    ASSERT_EQ(Pullway_SetVideoBitrate(stream, 4000), 0) << "start rate";
    FrameCollector frames;
    Pullway_SetCallback(stream, &FrameCollector::Callback);
    // Noise: the encoder spends whatever rate it is given (a plain picture would not show it).
    const std::string url = std::string("video=") + kTestNoiseCamera;
    ASSERT_EQ(Pullway_OpenStream(stream, url.c_str(), 1, &frames, 1000, 20, 0), 0);

    // Two seconds at the start rate, then two at a tenth of it; the first key frame is left out.
    ASSERT_TRUE(frames.WaitFor([](const auto& f) { return EncodedCount(f) >= 61; }, 30s));
    size_t high = 0;
    const size_t highBytes = EncodedBytes(frames.Snapshot(), 1, &high);
    ASSERT_EQ(Pullway_SetVideoBitrate(stream, 400), 0);
    const size_t switched = EncodedCount(frames.Snapshot()) + 5; // a few pictures in flight
    ASSERT_TRUE(
        frames.WaitFor([&](const auto& f) { return EncodedCount(f) >= switched + 60; }, 30s));
    size_t low = 0;
    const size_t lowBytes = EncodedBytes(frames.Snapshot(), switched, &low);
    Pullway_Deinit(stream);

    const double highPerFrame = double(highBytes) / double(high);
    const double lowPerFrame = double(lowBytes) / double(low);
    EXPECT_LT(lowPerFrame, 0.5 * highPerFrame)
        << "bytes per picture: " << highPerFrame << " at 4000 kbit/s, " << lowPerFrame
        << " at 400 kbit/s";
}

TEST(CameraBitrate, ResultsByStreamKindAndArgument) {
    RegisterTestDevices();
    EXPECT_EQ(Pullway_SetVideoBitrate(nullptr, 500), -1);
    PullwayStream* unopened = nullptr;
    ASSERT_EQ(Pullway_Init(&unopened, 0), 0);
    for (int kbps : {0, 49, 100001, -5})
        EXPECT_EQ(Pullway_SetVideoBitrate(unopened, kbps), -1) << kbps;
    EXPECT_EQ(Pullway_SetVideoBitrate(unopened, 50), 0);
    EXPECT_EQ(Pullway_SetVideoBitrate(unopened, 100000), 0);
    Pullway_Deinit(unopened);

    TempDir dir;
    const std::string file = MakeTestMp4(dir.Path(), "x264enc", 1);
    ASSERT_FALSE(file.empty());
    struct Case {
        std::string url;
        int result;
    };
    for (const Case& c : {Case{std::string("video=") + kTestCamera, 0},
                          Case{file, PULLWAY_KEYFRAME_NOT_POSSIBLE}}) {
        PullwayStream* stream = nullptr;
        ASSERT_EQ(Pullway_Init(&stream, 0), 0);
        ASSERT_EQ(Pullway_OpenStream(stream, c.url.c_str(), 1, nullptr, 1000, 20, 1), 0) << c.url;
        EXPECT_EQ(Pullway_SetVideoBitrate(stream, 300), c.result) << c.url;
        Pullway_Deinit(stream);
    }
}

} // namespace
