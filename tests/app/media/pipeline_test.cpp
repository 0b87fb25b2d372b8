// MediaPipeline without panes or devices: the preview gate, the workers and their queues, the
// remote frames, the codec wait and the handles.
#include "media/media_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velanti::app;
using namespace std::chrono_literals;

namespace {

// What the remote audio worker wrote, in place of the player.
std::mutex gWrittenLock;
// The number at the start of each block played, in play order, guarded by gWrittenLock.
std::vector<uint32_t> gWritten;
// Slows the audio worker down per block so that a stop still finds blocks waiting in its queue.
std::chrono::milliseconds gWriteDelay{0};

// The first four bytes number the block, and shorter blocks record 0. The sleep comes before
// taking the lock, so a slow write does not block Written().
int RecordBlock(const void* data, int length) {
    uint32_t number = 0;
    if (length >= 4) {
        std::memcpy(&number, data, 4);
    }
    std::this_thread::sleep_for(gWriteDelay);
    std::lock_guard hold(gWrittenLock);
    gWritten.push_back(number);
    return 0;
}

std::vector<uint32_t> Written() {
    std::lock_guard hold(gWrittenLock);
    return gWritten;
}

// Polls every 2 ms and returns false once the limit has passed with the condition still false.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class PipelineFixture : public ::testing::Test {
protected:
    // The globals are shared across tests, so they are reset here, and the writer is installed
    // before any worker starts.
    void SetUp() override {
        std::lock_guard hold(gWrittenLock);
        gWritten.clear();
        gWriteDelay = 0ms;
        media_.SetAudioWriter(&RecordBlock);
    }
    MediaPipeline media_;
};

// One frame through the preview gate: the preview flag when it is taken, its frame type, and
// whether it reaches the renderer.
struct GateStep {
    bool previewOn;
    int frameType;
    bool shown;
};

// The parameter is the raw flag pushed with each frame: 1 for raw I420, 0 for encoded H.264.
class PreviewGate : public PipelineFixture, public ::testing::WithParamInterface<int32_t> {};

// TakePreviewFrame(0) always removes the frame. It renders only when the gate is open, and the
// gate closes whenever a frame is discarded while the preview is off, staying closed until a key
// frame arrives with the preview on.
TEST_P(PreviewGate, AfterThePreviewWasOffOnlyAKeyFrameRestartsIt) {
    const int32_t raw = GetParam();
    const GateStep steps[] = {
        {true, 0, true},                     // nothing was discarded yet: any frame is shown
        {false, 1, false},                   // off: taken out and discarded, even a key frame
        {false, 0, false}, {true, 0, false}, // on again: waits for a key frame
        {true, 0, false},  {true, 1, true},  {true, 0, true},
    };
    std::vector<uint8_t> picture(16 * 16 * 3 / 2, 0x80);
    uint64_t expected = 0;
    int i = 0;
    for (const GateStep& s : steps) {
        media_.SetPreviewOn(s.previewOn);
        StreamFrameInfo info{};
        info.codec = raw ? PULLWAY_CODEC_RAWVIDEO : PULLWAY_CODEC_H264;
        info.frameType = s.frameType;
        info.width = 16;
        info.height = 16;
        info.length = static_cast<uint32_t>(picture.size());
        ASSERT_TRUE(media_.PreviewQueue().Push(picture.data(), info, raw));
        // 0 means a frame was taken, whether shown or discarded.
        EXPECT_EQ(media_.TakePreviewFrame(0), 0);
        expected += s.shown;
        EXPECT_EQ(media_.LocalRender().framesReceived.load(), expected) << "step " << i++;
        EXPECT_EQ(media_.PreviewQueue().Size(), 0u);
    }
    EXPECT_EQ(media_.TakePreviewFrame(0), -1) << "empty queue";
}

INSTANTIATE_TEST_SUITE_P(RawAndEncoded, PreviewGate, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param ? "Raw" : "Encoded"; });

// With an argument of 1, every queued frame is dropped at once and none is rendered.
TEST_F(PipelineFixture, TakePreviewFrameOneEmptiesTheQueue) {
    const uint8_t byte = 1;
    StreamFrameInfo info{};
    info.length = 1;
    for (int i = 0; i < 5; ++i) {
        media_.PreviewQueue().Push(&byte, info, 0);
    }
    EXPECT_EQ(media_.TakePreviewFrame(1), 0);
    EXPECT_EQ(media_.PreviewQueue().Size(), 0u);
    EXPECT_EQ(media_.LocalRender().framesReceived.load(), 0u);
}

// The remote audio queue holds 30 blocks and drops the oldest. Of 40 blocks, 1 to 10 are lost and
// 11 to 40 are played in order.
TEST_F(PipelineFixture, RemoteAudioWaitingBeforeTheWorkerStartsIsPlayedNewestThirty) {
    for (uint32_t n = 1; n <= 40; ++n) {
        // Only the first word is set, to n, which is what RecordBlock reads back.
        const uint32_t block[80] = {n};
        media_.RemoteAudioFrame(block, sizeof block);
    }
    EXPECT_EQ(media_.RemoteAudioQueue().Size(), 30u);
    media_.StartRemoteWorkers();
    EXPECT_TRUE(media_.IsRemoteVideoWorkerRunning());
    EXPECT_TRUE(media_.IsRemoteAudioWorkerRunning());
    ASSERT_TRUE(WaitUntil([] { return Written().size() >= 30; }));
    std::vector<uint32_t> expected;
    for (uint32_t n = 11; n <= 40; ++n) {
        expected.push_back(n);
    }
    EXPECT_EQ(Written(), expected);
    media_.StopRemoteWorkers();
    EXPECT_FALSE(media_.IsRemoteVideoWorkerRunning());
    EXPECT_FALSE(media_.IsRemoteAudioWorkerRunning());
}

// Of the remote video frame, only the length and key flag are kept; the 123456 timestamp and every
// other field stay 0. A zero length, null data and a negative audio length queue nothing.
TEST_F(PipelineFixture, RemoteFramesCarryOnlyLengthAndKeyFlag) {
    const uint8_t bytes[] = {0, 0, 0, 1, 0x65};
    media_.RemoteVideoFrame(bytes, sizeof bytes, 1, 123456);
    media_.RemoteVideoFrame(bytes, 0, 1, 0);   // nothing to copy
    media_.RemoteVideoFrame(nullptr, 5, 1, 0); // likewise
    media_.RemoteAudioFrame(bytes, -1);
    QueuedFrame frame;
    ASSERT_TRUE(media_.RemoteVideoQueue().Pop(frame));
    EXPECT_EQ(frame.raw, 0);
    EXPECT_EQ(frame.info.length, sizeof bytes);
    EXPECT_EQ(frame.info.frameType, 1);
    EXPECT_EQ(frame.info.codec, 0);
    EXPECT_EQ(frame.info.width, 0);
    EXPECT_EQ(frame.info.timestampSec, 0u);
    EXPECT_EQ(media_.RemoteVideoQueue().Size(), 0u);
    EXPECT_EQ(media_.RemoteAudioQueue().Size(), 0u);
}

// Each worker leaves its queue empty when it stops, whatever it had not yet taken.
struct WorkerCase {
    std::string name;
    // Member-function pointers let one test body pick each worker's queue and its running check.
    FrameQueue& (MediaPipeline::*queue)();
    bool (MediaPipeline::*running)() const;
};

class WorkerStop : public PipelineFixture, public ::testing::WithParamInterface<WorkerCase> {};

TEST_P(WorkerStop, QueueIsEmptyAfterStop) {
    const WorkerCase& c = GetParam();
    gWriteDelay = 20ms; // the audio worker falls behind, so the stop finds blocks left
    media_.SetPreviewOn(true);
    // The preview worker has its own start, while StartRemoteWorkers starts both remote workers.
    if (c.name == "Preview") {
        ASSERT_TRUE(media_.StartPreviewWorker());
    } else {
        media_.StartRemoteWorkers();
    }
    ASSERT_TRUE((media_.*c.running)());
    FrameQueue& queue = (media_.*c.queue)();
    std::vector<uint8_t> bytes(100, 1);
    StreamFrameInfo info{};
    info.length = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 30; ++i) {
        queue.Push(bytes.data(), info, 0);
    }
    // StopAllWorkers stops every worker, and the check below expects the 30 pushed frames to be
    // gone, including any the worker never took.
    media_.StopAllWorkers();
    EXPECT_FALSE((media_.*c.running)());
    EXPECT_EQ(queue.Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Workers, WorkerStop,
    ::testing::Values(WorkerCase{"Preview", &MediaPipeline::PreviewQueue,
                                 &MediaPipeline::IsPreviewWorkerRunning},
                      WorkerCase{"RemoteVideo", &MediaPipeline::RemoteVideoQueue,
                                 &MediaPipeline::IsRemoteVideoWorkerRunning},
                      WorkerCase{"RemoteAudio", &MediaPipeline::RemoteAudioQueue,
                                 &MediaPipeline::IsRemoteAudioWorkerRunning}),
    [](const auto& info) { return info.param.name; });

// A second start from another thread at the same time must neither fail nor stop the running
// workers.
TEST_F(PipelineFixture, StartingARunningWorkerKeepsIt) {
    media_.StartRemoteWorkers();
    ASSERT_TRUE(media_.IsRemoteVideoWorkerRunning());
    // Events from several SDK threads may ask at once.
    std::thread other([this] { media_.StartRemoteWorkers(); });
    media_.StartRemoteWorkers();
    other.join();
    EXPECT_TRUE(media_.IsRemoteVideoWorkerRunning());
    media_.StopRemoteWorkers();
    media_.StopRemoteWorkers(); // stopping stopped workers is harmless
    EXPECT_FALSE(media_.IsRemoteAudioWorkerRunning());
}

// Without an audio device, only a nonzero video codec is needed. With one, both codecs must be
// nonzero.
TEST_F(PipelineFixture, CodecsReadyNeedsAudioOnlyWithMicrophones) {
    struct Case {
        bool haveAudioDevice;
        int video, audio;
        bool ready;
    };
    for (const Case& c :
         {Case{false, 0, 0, false}, Case{false, 1, 0, true}, Case{false, 7, 4, true},
          Case{true, 1, 0, false}, Case{true, 0, 4, false}, Case{true, 1, 4, true}}) {
        media_.Source().videoCodec = c.video;
        media_.Source().audioCodec = c.audio;
        EXPECT_EQ(media_.CodecsReady(c.haveAudioDevice), c.ready)
            << c.haveAudioDevice << " " << c.video << " " << c.audio;
    }
}

// The Caller handle is slot 1 of the source's handles. TakeHandle returns it and clears the slot,
// so a second take returns null.
TEST_F(PipelineFixture, HandlesAreSetAndTakenOut) {
    int device = 0;
    EXPECT_FALSE(media_.HasHandle(SdkHandle::Caller));
    media_.SetHandle(SdkHandle::Caller, &device);
    EXPECT_TRUE(media_.HasHandle(SdkHandle::Caller));
    EXPECT_EQ(media_.Source().handles[1], &device);
    EXPECT_EQ(media_.TakeHandle(SdkHandle::Caller), &device);
    EXPECT_FALSE(media_.HasHandle(SdkHandle::Caller));
    EXPECT_EQ(media_.TakeHandle(SdkHandle::Caller), nullptr);
}

// With no stream open, the mode is -1 and asking for a key frame fails with -1.
TEST_F(PipelineFixture, WithoutASourceThereIsNoKeyFrameToAskFor) {
    EXPECT_FALSE(media_.HasStream());
    EXPECT_EQ(media_.SourceMode(), -1);
    EXPECT_EQ(media_.RequestKeyFrame(), -1);
    media_.CloseStreamAndMicrophone(); // nothing open: harmless
    EXPECT_FALSE(media_.HasStream());
}

} // namespace
