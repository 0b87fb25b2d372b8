// The local source through the real libraries: a generated file as a network stream, and the
// test camera with the test microphone. Frames are previewed into a pane and handed to the sender
// hook in place of the SDK.
#include "gui_support.h"
#include "media/capture_devices.h"
#include "media/media_pipeline.h"
#include "media/source_checks.h"
#include "sender_recorder.h"

#include "media_files.h"
#include "test_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace velanti::app;
using namespace velanti::app::testing;
using namespace std::chrono_literals;

namespace {

// Only the addresses matter: they tell the handles apart in the recorder, and the int values are
// never read.
int kPlatform, kWhip; // their addresses stand for SDK handles

// True when the frame begins with an H.264 Annex B start code, either 00 00 01 or 00 00 00 01.
bool IsAnnexB(const SentFrame& f) {
    return f.head.size() >= 4 && f.head[0] == 0 && f.head[1] == 0 &&
           (f.head[2] == 1 || (f.head[2] == 0 && f.head[3] == 1));
}

// Filters the recorder's snapshot to one handle and one kind, video or audio. A null handle
// selects the frames sent to handles that were never set.
std::vector<SentFrame> SentTo(void* handle, bool video) {
    std::vector<SentFrame> out;
    for (const SentFrame& f : SenderRecorder::Instance().Snapshot()) {
        if (f.handle == handle && f.video == video) {
            out.push_back(f);
        }
    }
    return out;
}

class LocalSource : public ::testing::Test {
protected:
    void SetUp() override {
        // The test devices are registered and the recorder emptied before any source opens. That
        // way counts start at zero and the test camera can be found.
        pullway::testing::RegisterTestDevices();
        SenderRecorder::Instance().Reset();
        pane_ = MakeShownPane(320, 240);
        media_.SetSender(SenderRecorder::Sender());
        media_.SetHandle(SdkHandle::Platform, &kPlatform);
        media_.SetHandle(SdkHandle::Whip, &kWhip);
        // The pane is shown by MakeShownPane before it becomes the preview target, so the renderer
        // already sees its 320x240 client size.
        media_.SetLocalPane(pane_->Handle());
        media_.ResetClocks();
    }
    void TearDown() override {
        media_.CloseLocalSource();
        media_.Shutdown();
    }

    // Closing stops every send: nothing more arrives afterwards.
    void ExpectCloseStopsSending() {
        // After closing, the count is taken and the event loop runs 300 ms. An unchanged count
        // shows that no worker kept sending.
        media_.CloseLocalSource();
        EXPECT_EQ(media_.SourceMode(), -1);
        EXPECT_FALSE(media_.HasStream());
        EXPECT_FALSE(media_.IsPreviewWorkerRunning());
        const size_t sent = SenderRecorder::Instance().Snapshot().size();
        RunEventsFor(300ms);
        EXPECT_EQ(SenderRecorder::Instance().Snapshot().size(), sent);
    }

    std::unique_ptr<framepaint::PaneWidget> pane_;
    MediaPipeline media_;
};

TEST_F(LocalSource, FileStreamIsPreviewedAndSentToEveryHandle) {
    pullway::testing::TempDir dir;
    const std::string path = pullway::testing::MakeTestMp4(dir.Path(), "x264enc", 3);
    ASSERT_FALSE(path.empty());
    const std::string url = "file://" + path;
    ASSERT_TRUE(IsUsableStreamUrl(url.c_str()));

    ASSERT_TRUE(media_.OpenLocalSource(1, url.c_str(), -1));
    EXPECT_EQ(media_.SourceMode(), 1);
    EXPECT_TRUE(media_.HasStream());
    EXPECT_TRUE(media_.IsPreviewWorkerRunning());
    EXPECT_TRUE(media_.PlayerOpen());
    // A file's frames are already encoded, so there is no encoder to ask for a key frame.
    EXPECT_EQ(media_.RequestKeyFrame(), PULLWAY_KEYFRAME_NOT_POSSIBLE) << "a file is not encoded";

    // The whole file: 3 s of 30 pictures per second and of 20 ms audio packets.
    ASSERT_TRUE(SenderRecorder::Instance().WaitFor([](const auto& all) {
        // A 3 s file gives 90 pictures at 30 fps and about 150 audio packets at 20 ms each. The
        // test waits for at least 140 packets to allow for the ending.
        return velanti::app::testing::CountSent(all, true, &kWhip) >= 90 &&
               velanti::app::testing::CountSent(all, false, &kWhip) >= 140;
    }));
    EXPECT_TRUE(media_.CodecsReady(true));
    EXPECT_EQ(media_.VideoCodec(), kSdkCodecH264);
    EXPECT_EQ(media_.AudioCodec(), kSdkCodecPcmu);

    const std::vector<SentFrame> video = SentTo(&kPlatform, true);
    ASSERT_EQ(video.size(), 90u);
    // Every handle slot gets the frames: the kSdkHandleCount - 2 unset slots each receive a copy
    // under a null handle. With 90 frames, that is 90 per unset slot.
    EXPECT_EQ(SentTo(nullptr, true).size(), (kSdkHandleCount - 2) * video.size())
        << "the empty handles too";
    EXPECT_EQ(video.front().keyFrame, 1);
    for (size_t i = 1; i < video.size(); ++i) {
        EXPECT_TRUE(IsAnnexB(video[i])) << i;
        if (i < 2) {
            continue; // the first frame's own time is 0, so the second starts the clock again
        }
        const int64_t step = video[i].timestampMs - video[i - 1].timestampMs;
        // 1000 / 30 is 33.3 ms, so rounded millisecond steps are 33 or 34.
        EXPECT_TRUE(step >= 33 && step <= 34) << "frame " << i << " step " << step;
    }
    for (const SentFrame& a : SentTo(&kPlatform, false)) {
        // 160 bytes is 20 ms of PCMU at 8000 one-byte samples per second.
        EXPECT_EQ(a.size, 160);
    }

    // Preview: the first picture only records the new pane's size.
    ASSERT_TRUE(WaitUntil([&] { return media_.LocalRender().picturesDrawn.load() >= 30; }));
    // At most 89 of the 90 pictures are drawn, because the first one only records the pane's size.
    EXPECT_LE(media_.LocalRender().picturesDrawn.load(), 89u);
    EXPECT_TRUE(WaitUntil([&] { return pane_->PictureSize() == QSize(320, 240); }));
    ExpectCloseStopsSending();
}

TEST_F(LocalSource, CameraPreviewsRawPicturesSendsH264AndMicrophoneAudio) {
    VideoDeviceList cameras;
    EnumerateCaptureDevices(cameras);
    ASSERT_EQ(cameras.count(pullway::testing::kTestCamera), 1u);
    const std::vector<std::string> microphones = media_.AudioDeviceNames();
    const auto mic = std::find(microphones.begin(), microphones.end(),
                               std::string(pullway::testing::kTestMicrophone));
    ASSERT_NE(mic, microphones.end());
    char url[1024];
    ASSERT_TRUE(BuildCameraUrl(pullway::testing::kTestCamera, url, sizeof url));

    // The microphone is passed by its position in AudioDeviceNames.
    ASSERT_TRUE(media_.OpenLocalSource(0, url, static_cast<int>(mic - microphones.begin())));
    EXPECT_EQ(media_.AudioCodec(), kSdkCodecPcmu) << "set when the microphone opens";
    ASSERT_TRUE(SenderRecorder::Instance().WaitFor([](const auto& all) {
        return velanti::app::testing::CountSent(all, true, &kPlatform) >= 20 &&
               velanti::app::testing::CountSent(all, false, &kPlatform) >= 20;
    }));
    EXPECT_TRUE(media_.CodecsReady(true));
    // A camera source is encoded here, so a key frame can be requested. A second request made
    // before the first one is served reports it as pending.
    EXPECT_EQ(media_.RequestKeyFrame(), PULLWAY_KEYFRAME_REQUESTED);
    EXPECT_EQ(media_.RequestKeyFrame(), PULLWAY_KEYFRAME_PENDING);

    const std::vector<SentFrame> video = SentTo(&kPlatform, true);
    for (const SentFrame& v : video) {
        ASSERT_TRUE(IsAnnexB(v)) << "only encoded frames are sent, never raw pictures";
    }
    const std::vector<SentFrame> audio = SentTo(&kPlatform, false);
    // The first audio timestamp is not earlier than the first video timestamp, because audio that
    // arrives before video is dropped.
    EXPECT_GT(audio.front().timestampMs, video.front().timestampMs - 1)
        << "microphone packets before the first video frame are dropped";
    // 20 ms per packet; the clocks restart once more if the first video frame's own time was 0.
    size_t irregular = 0;
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i].size, 160);
        irregular += i > 0 && audio[i].timestampMs - audio[i - 1].timestampMs != 20;
    }
    // At most one step differs from 20 ms, which allows for the single restart of the clocks.
    EXPECT_LE(irregular, 1u);

    ASSERT_TRUE(WaitUntil([&] { return media_.LocalRender().picturesDrawn.load() >= 10; }));
    // The camera's pictures are 640x480, larger than the pane. PictureSize reports the source
    // size, not the pane's size.
    EXPECT_TRUE(WaitUntil([&] { return pane_->PictureSize() == QSize(640, 480); }));
    ExpectCloseStopsSending();
}

TEST(CaptureDevices, CamerasAreListedOnceInByteOrder) {
    pullway::testing::RegisterTestDevices();
    VideoDeviceList cameras{pullway::testing::kTestCamera};
    EnumerateCaptureDevices(cameras);
    // Enumerating again must not duplicate entries already in the list, including the camera that
    // was put in by hand.
    EnumerateCaptureDevices(cameras); // listing again adds nothing new
    const std::vector<std::string> names(cameras.begin(), cameras.end());
    EXPECT_EQ(std::count(names.begin(), names.end(), pullway::testing::kTestCamera), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), pullway::testing::kTestNoiseCamera), 1);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));

    // The process-wide list is cleared and refilled. VideoDeviceNames must then give the same
    // sorted names as the local list.
    ProcessVideoDeviceList().clear();
    EnumerateCaptureDevices(ProcessVideoDeviceList());
    EXPECT_EQ(VideoDeviceNames(), names);
}

} // namespace
