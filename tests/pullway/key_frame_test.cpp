// Key frames on demand: a camera's encoder answers a request long before its next regular key
// frame; requests are rate-limited; pulled streams cannot be asked.
#include "frame_collector.h"
#include "media_files.h"
#include "pullway.h"
#include "test_devices.h"

#include "camera_pipeline.h"
#include "stream_session.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace pullway::testing;
using namespace std::chrono_literals;

namespace {

// Positions of the encoded video frames that are key frames, in delivery order.
std::vector<size_t> KeyFramePositions(const std::vector<ReceivedFrame>& frames, size_t* encoded) {
    std::vector<size_t> keys;
    size_t n = 0;
    for (const auto& f : frames) {
        if (f.kind != PULLWAY_KIND_VIDEO || f.info.codec != PULLWAY_CODEC_H264)
            continue;
        if (f.info.frameType == 1)
            keys.push_back(n);
        ++n;
    }
    if (encoded)
        *encoded = n;
    return keys;
}

size_t EncodedCount(const std::vector<ReceivedFrame>& frames) {
    size_t n = 0;
    KeyFramePositions(frames, &n);
    return n;
}

TEST(CameraKeyFrames, RequestedKeyFrameComesLongBeforeTheRegularOne) {
    RegisterTestDevices();
    pullway::StreamOptions options;
    options.url = std::string("video=") + kTestCamera;
    options.rawPictures = false;
    options.keyFrameIntervalMs = 60000; // regular key frames 30 s apart
    GstDevice* camera = pullway::FindVideoDevice(kTestCamera);
    ASSERT_NE(camera, nullptr);
    FrameCollector frames;
    pullway::StreamSession session(options, &FrameCollector::Callback, &frames, camera);

    // One and a half seconds of stream: only the first access unit is a key frame.
    ASSERT_TRUE(frames.WaitFor([](const auto& f) { return EncodedCount(f) >= 45; }, 30s));
    ASSERT_EQ(KeyFramePositions(frames.Snapshot(), nullptr), std::vector<size_t>{0});

    for (int round = 0; round < 2; ++round) {
        size_t before = 0;
        const size_t keysBefore = KeyFramePositions(frames.Snapshot(), &before).size();
        ASSERT_EQ(session.RequestKeyFrame(), PULLWAY_KEYFRAME_REQUESTED) << "round " << round;
        EXPECT_EQ(session.RequestKeyFrame(), PULLWAY_KEYFRAME_PENDING) << "within 500 ms";
        ASSERT_TRUE(frames.WaitFor(
            [&](const auto& f) { return KeyFramePositions(f, nullptr).size() > keysBefore; }, 30s))
            << "round " << round;
        const size_t answer = KeyFramePositions(frames.Snapshot(), nullptr)[keysBefore];
        // The next picture encoded after the request; a few may already be on their way.
        EXPECT_LE(answer - before, 30u) << "round " << round;
        // The rate limit lets the next request through after its gap.
        std::this_thread::sleep_for(pullway::StreamSession::kKeyFrameRequestGap + 100ms);
    }
    EXPECT_EQ(KeyFramePositions(frames.Snapshot(), nullptr).size(), 3u)
        << "the pending request did not add a key frame";
}

TEST(KeyFrameRequests, ResultsByStreamKind) {
    RegisterTestDevices();
    EXPECT_EQ(Pullway_RequestKeyFrame(nullptr), -1);

    PullwayStream* unopened = nullptr;
    ASSERT_EQ(Pullway_Init(&unopened, 0), 0);
    EXPECT_EQ(Pullway_RequestKeyFrame(unopened), -1) << "not opened yet";
    Pullway_Deinit(unopened);

    TempDir dir;
    const std::string file = MakeTestMp4(dir.Path(), "x264enc", 1);
    ASSERT_FALSE(file.empty());
    struct Case {
        std::string url;
        int first, second;
    };
    for (const Case& c :
         {Case{std::string("video=") + kTestCamera, PULLWAY_KEYFRAME_REQUESTED,
               PULLWAY_KEYFRAME_PENDING},
          Case{file, PULLWAY_KEYFRAME_NOT_POSSIBLE, PULLWAY_KEYFRAME_NOT_POSSIBLE}}) {
        PullwayStream* stream = nullptr;
        ASSERT_EQ(Pullway_Init(&stream, 0), 0);
        ASSERT_EQ(Pullway_OpenStream(stream, c.url.c_str(), 1, nullptr, 1000, 20, 1), 0) << c.url;
        EXPECT_EQ(Pullway_RequestKeyFrame(stream), c.first) << c.url;
        EXPECT_EQ(Pullway_RequestKeyFrame(stream), c.second) << c.url;
        Pullway_Deinit(stream);
    }
}

} // namespace
