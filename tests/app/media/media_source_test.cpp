// The local source's callbacks: clocks, codec numbers, the fan-out to the SDK handles, and what
// reaches the preview queue.
#include "media/media_source.h"
#include "sender_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace velanti::app;
using velanti::app::testing::SenderRecorder;
using velanti::app::testing::SentFrame;

namespace {

// Only the addresses are compared against SentFrame::handle; the int values themselves are never
// read.
int kPlatform, kLan, kWhip; // their addresses stand for SDK handles

class SourceFixture : public ::testing::Test {
protected:
    // The recorder is one process-wide object, so it is cleared before each test. Only the first
    // handle slot is filled, but the source still sends to the empty slots (see
    // EveryFrameGoesToTheFiveHandlesInOrder), which is why SentTimes filters on &kPlatform.
    void SetUp() override {
        SenderRecorder::Instance().Reset();
        source_.sender = SenderRecorder::Sender();
        source_.previewQueue = &preview_;
        source_.handles = {&kPlatform, nullptr, nullptr, nullptr};
        // Mode 1 is the network-stream path: encoded video is both sent and queued for preview,
        // and audio from OnStreamFrame is sent. Tests of the microphone or camera path set mode 0
        // themselves.
        source_.mode = 1;
    }

    // An encoded H.264 frame with its own time in milliseconds.
    void Video(uint32_t ms, int frameType = 0, int codec = PULLWAY_CODEC_H264) {
        StreamFrameInfo info{};
        info.codec = codec;
        info.frameType = frameType;
        info.width = 320;
        info.height = 240;
        info.length = sizeof payload_;
        // For example, 5033 ms becomes 5 seconds here and 33999 microseconds below, which the
        // source must still read as 5033 ms.
        info.timestampSec = ms / 1000;
        info.timestampUsec = ms % 1000 * 1000 + 999; // sub-millisecond parts are cut off
        OnStreamFrame(&source_, PULLWAY_KIND_VIDEO, payload_, &info);
    }
    // The filler bytes do not matter; only the length drives the audio clock, through the step
    // derived from the media format.
    void Audio(uint32_t length) {
        std::vector<uint8_t> bytes(length, 0x55);
        StreamFrameInfo info{};
        info.codec = PULLWAY_CODEC_PCM_MULAW;
        info.length = length;
        OnStreamFrame(&source_, PULLWAY_KIND_AUDIO, bytes.data(), &info);
    }
    // The format travels in the payload as a StreamMediaInfo with a frame rate of 30, so the
    // accompanying frame info is left all zero.
    void Media(int videoCodec, int audioCodec, int rate, int channels, int bits) {
        StreamMediaInfo media{videoCodec, 30, audioCodec, rate, channels, bits};
        StreamFrameInfo none{};
        OnStreamFrame(&source_, PULLWAY_KIND_MEDIA_INFO, &media, &none);
    }
    // Keeps the send order and counts each frame once, because frames also reach the null slots,
    // which are filtered out here.
    std::vector<int64_t> SentTimes(bool video) {
        std::vector<int64_t> times;
        for (const SentFrame& f : SenderRecorder::Instance().Snapshot()) {
            if (f.video == video && f.handle == &kPlatform) {
                times.push_back(f.timestampMs);
            }
        }
        return times;
    }

    MediaSource source_;
    FrameQueue preview_;
    uint8_t payload_[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
};

// Own timestamps of consecutive encoded frames, and how far the sent clock moved from the first.
struct ClockCase {
    // Used as the gtest parameter name, so it must be a valid identifier.
    std::string name;
    std::vector<uint32_t> ownTimes;
    // One expected offset per sent frame, relative to the first frame's sent time, which is the
    // wall clock.
    std::vector<int64_t> offsets;
};

class VideoClock : public SourceFixture, public ::testing::WithParamInterface<ClockCase> {};

// Reading the wall clock before and after the frames brackets the first sent time, since the
// source starts its clock at the wall clock and not at the frame's own time.
TEST_P(VideoClock, OnlyPlausibleStepsMoveTheClock) {
    const int64_t before = WallClockMs();
    for (uint32_t t : GetParam().ownTimes) {
        Video(t);
    }
    const int64_t after = WallClockMs();
    const std::vector<int64_t> times = SentTimes(true);
    ASSERT_EQ(times.size(), GetParam().offsets.size());
    EXPECT_GE(times[0], before) << "the first frame starts the clock at the wall clock";
    EXPECT_LE(times[0], after);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(times[i] - times[0], GetParam().offsets[i]) << "frame " << i;
    }
    // The first video frame also starts the audio clock, so audio sent later is on the same time
    // base.
    EXPECT_EQ(source_.audioClock.load(), times[0]) << "the first frame sets the audio clock too";
}

// Backwards: 4000 after 5000 does not move the clock, yet the next step of 33 does. JumpOf1000 and
// StepOf999 show that a step of 999 ms is accepted and one of 1000 ms is not. OwnClockWraps:
// 4294967296 - 4294967000 = 296, plus 100 gives 396.
INSTANTIATE_TEST_SUITE_P(Steps, VideoClock,
                         ::testing::Values(ClockCase{"Regular", {5000, 5033, 5066}, {0, 33, 66}},
                                           ClockCase{"Repeat", {5000, 5000, 5033}, {0, 0, 33}},
                                           ClockCase{"Backwards", {5000, 4000, 4033}, {0, 0, 33}},
                                           ClockCase{"JumpOf1000", {5000, 6000, 6040}, {0, 0, 40}},
                                           ClockCase{"StepOf999", {5000, 5999}, {0, 999}},
                                           ClockCase{
                                               "OwnClockWraps", {4294967000u, 100u}, {0, 396}}),
                         [](const auto& info) { return info.param.name; });

// A frame whose own time is 0 gives no step to measure, so each such frame is sent at the current
// wall clock, and the remembered source time stays 0.
TEST_F(SourceFixture, AllZeroTimestampsRestartTheClockAtTheWallClockEachFrame) {
    for (int i = 0; i < 3; ++i) {
        const int64_t before = WallClockMs();
        Video(0);
        const int64_t after = WallClockMs();
        const int64_t sent = SentTimes(true).back();
        EXPECT_GE(sent, before);
        EXPECT_LE(sent, after);
        EXPECT_EQ(source_.lastSourceTime.load(), 0);
    }
}

// After ResetClocks the next frame behaves as a first frame again, so its time of 100 ms is not
// treated as a backwards step from 5033.
TEST_F(SourceFixture, ResetMakesTheNextFrameStartTheClocksAgain) {
    Video(5000);
    Video(5033);
    source_.ResetClocks();
    EXPECT_EQ(source_.videoClock.load(), 0);
    EXPECT_EQ(source_.lastSourceTime.load(), 0);
    const int64_t before = WallClockMs();
    Video(100);
    EXPECT_GE(SentTimes(true).back(), before);
}

struct AudioCase {
    std::string name;
    int audioCodec, rate, channels, bits;
    uint32_t packetBytes;
    int64_t stepPerPacket; // how far each packet moves the audio clock
    int32_t bitsAfter;     // audio bits field afterwards
};

class AudioClock : public SourceFixture, public ::testing::WithParamInterface<AudioCase> {};

// Video(1000) starts the audio clock first, so each packet's time is measured from that start
// rather than from zero.
TEST_P(AudioClock, StepPerPacket) {
    const AudioCase& c = GetParam();
    Media(PULLWAY_CODEC_H264, c.audioCodec, c.rate, c.channels, c.bits);
    Video(1000);
    const int64_t start = source_.audioClock.load();
    Audio(c.packetBytes);
    Audio(c.packetBytes);
    const std::vector<int64_t> times = SentTimes(false);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], start + c.stepPerPacket);
    EXPECT_EQ(times[1], start + 2 * c.stepPerPacket);
    // Checks the stored bit depth after the packets, which is where a missing value of 0 must have
    // become 16.
    EXPECT_EQ(source_.audioBits.load(), c.bitsAfter);
}

// MulawMono: 160 bytes at 1 byte per sample are 160 samples, and 160 / 8000 Hz = 20 ms.
// AlawStereo16k: 640 bytes over 2 channels are 320 samples, and 320 / 16000 = 20 ms. AAC moves by
// 1024 whatever the packet length. MissingBitsCountAs16: 160 bytes at 2 bytes per sample are 80
// samples = 10 ms. A rate of 0 gives a step of 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioClock,
    ::testing::Values(
        AudioCase{"MulawMono", PULLWAY_CODEC_PCM_MULAW, 8000, 1, 8, 160, 20, 8},
        AudioCase{"AlawStereo16k", PULLWAY_CODEC_PCM_ALAW, 16000, 2, 8, 640, 20, 8},
        AudioCase{"AacCountsSamplesNotTime", PULLWAY_CODEC_AAC, 48000, 2, 16, 400, 1024, 16},
        AudioCase{"MissingBitsCountAs16", PULLWAY_CODEC_PCM_MULAW, 8000, 1, 0, 160, 10, 16},
        AudioCase{"NoFormatYetLeavesTheClock", PULLWAY_CODEC_PCM_MULAW, 0, 0, 8, 160, 0, 8}),
    [](const auto& info) { return info.param.name; });

// The step is not fixed at the first packet. It stays 0 while the rate is unknown and is worked
// out on the first packet after the media information arrives.
TEST_F(SourceFixture, StepIsDerivedOnceTheFormatIsKnown) {
    Video(1000);
    Audio(160); // no media information yet: nothing to divide by
    EXPECT_EQ(source_.audioStep.load(), 0);
    Media(PULLWAY_CODEC_H264, PULLWAY_CODEC_PCM_MULAW, 8000, 1, 8);
    const int64_t before = source_.audioClock.load();
    Audio(160);
    EXPECT_EQ(source_.audioStep.load(), 20);
    EXPECT_EQ(source_.audioClock.load(), before + 20);
}

// Without a video frame the audio clock is still 0, so each 20 ms packet is sent at 20 and then
// 40.
TEST_F(SourceFixture, NetworkAudioBeforeTheFirstVideoFrameIsSentFromZero) {
    Media(PULLWAY_CODEC_H264, PULLWAY_CODEC_PCM_MULAW, 8000, 1, 8);
    Audio(160);
    Audio(160);
    EXPECT_EQ(SentTimes(false), (std::vector<int64_t>{20, 40}));
}

// In microphone mode, audio arrives through __AudioDataCallBack. The step is set directly here
// because no media information is delivered.
TEST_F(SourceFixture, MicrophonePacketsWaitForTheFirstVideoFrame) {
    source_.mode = 0;
    source_.audioStep = 20;
    const uint8_t packet[160] = {};
    EXPECT_EQ(__AudioDataCallBack(&source_, packet, 160), 0);
    EXPECT_TRUE(SentTimes(false).empty()) << "dropped before the first video frame";
    Video(1000);
    // Microphone audio counts from the video clock that the first frame set.
    const int64_t start = source_.videoClock.load();
    __AudioDataCallBack(&source_, packet, 160);
    __AudioDataCallBack(&source_, packet, 160);
    EXPECT_EQ(SentTimes(false), (std::vector<int64_t>{start + 20, start + 40}));
    // A null source or a null packet is ignored, and the call still returns 0.
    EXPECT_EQ(__AudioDataCallBack(nullptr, packet, 160), 0);
    EXPECT_EQ(__AudioDataCallBack(&source_, nullptr, 160), 0);
}

// Pairs the stream's codec numbers with the numbers the source must store for the SDK.
struct CodecCase {
    std::string name;
    int streamVideo, streamAudio;
    int32_t sdkVideo, sdkAudio;
};

class CodecNumbers : public SourceFixture, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(CodecNumbers, MediaInformationTranslatesKnownCodecsOnly) {
    const CodecCase& c = GetParam();
    Media(c.streamVideo, c.streamAudio, 8000, 1, 8);
    EXPECT_EQ(source_.videoCodec.load(), c.sdkVideo);
    EXPECT_EQ(source_.audioCodec.load(), c.sdkAudio);
    EXPECT_EQ(source_.audioRate.load(), 8000) << "format fields are copied whatever the codecs";
}

// An unrecognised number on either side, and raw video, leave the SDK codec at 0. CodecsReady
// treats that 0 as "not known yet".
INSTANTIATE_TEST_SUITE_P(Table, CodecNumbers,
                         ::testing::Values(CodecCase{"H264Mulaw", 28, 0x10006, 1, 4},
                                           CodecCase{"H265Alaw", 174, 0x10007, 7, 5},
                                           CodecCase{"Aac", 28, 0x15002, 1, 8},
                                           CodecCase{"UnknownLeavesZero", 12345, 77, 0, 0},
                                           CodecCase{"RawVideoHasNoSdkNumber", 14, 0, 0, 0}),
                         [](const auto& info) { return info.param.name; });

// A frame fills in the video codec only while it is still 0, so a later frame of another codec
// cannot overwrite it.
TEST_F(SourceFixture, EncodedFrameSetsAnUnknownVideoCodecButNeverChangesAKnownOne) {
    Video(1000, 1, PULLWAY_CODEC_H265);
    EXPECT_EQ(source_.videoCodec.load(), kSdkCodecH265);
    Video(1033, 0, PULLWAY_CODEC_H264);
    EXPECT_EQ(source_.videoCodec.load(), kSdkCodecH265);
}

// Each frame is passed to every slot in slot order, null slots included, and the whole video round
// comes before the audio round.
TEST_F(SourceFixture, EveryFrameGoesToTheFiveHandlesInOrder) {
    source_.handles = {&kPlatform, nullptr, &kLan, nullptr, &kWhip};
    Video(1000, 1);
    Audio(160);
    const std::vector<SentFrame> sent = SenderRecorder::Instance().Snapshot();
    constexpr size_t kSlots = kSdkHandleCount;
    ASSERT_EQ(sent.size(), 2 * kSlots);
    const std::vector<void*> order{&kPlatform, nullptr, &kLan, nullptr, &kWhip};
    for (size_t i = 0; i < 2 * kSlots; ++i) {
        EXPECT_EQ(sent[i].video, i < kSlots);
        EXPECT_EQ(sent[i].handle, order[i % kSlots]) << i;
    }
    // A frame type of 1 is passed through as the key-frame flag, and the size is the 8-byte
    // payload.
    EXPECT_EQ(sent[0].keyFrame, 1);
    EXPECT_EQ(sent[0].size, 8);
    EXPECT_EQ(sent[kSlots].size, 160);
}

// In mode 0, raw pictures are only previewed and encoded frames are only sent.
TEST_F(SourceFixture, RawPicturesOnlyReachThePreview) {
    source_.mode = 0;
    const int w = 64, h = 48;
    std::vector<uint8_t> picture(w * h * 3 / 2 + 100, 0x80); // longer than the picture
    StreamFrameInfo info{};
    info.codec = PULLWAY_CODEC_RAWVIDEO;
    info.frameType = 1;
    info.width = w;
    info.height = h;
    info.length = static_cast<uint32_t>(picture.size());
    OnStreamFrame(&source_, PULLWAY_KIND_VIDEO, picture.data(), &info);
    Video(1000, 1); // a camera's encoded frame: sent, not previewed
    EXPECT_EQ(SenderRecorder::Instance().Snapshot().size(), size_t{kSdkHandleCount})
        << "only the encoded frame";
    ASSERT_EQ(preview_.Size(), 1u);
    QueuedFrame frame;
    ASSERT_TRUE(preview_.Pop(frame));
    EXPECT_EQ(frame.raw, 1);
    // The queued length is cut down to the I420 size, 64 * 48 * 3 / 2 = 4608, dropping the 100
    // extra bytes.
    EXPECT_EQ(frame.info.length, uint32_t(w * h * 3 / 2));

    // A raw picture whose payload is shorter than its size says would be read past its end.
    info.length = w * h;
    OnStreamFrame(&source_, PULLWAY_KIND_VIDEO, picture.data(), &info);
    EXPECT_EQ(preview_.Size(), 0u);
}

// In mode 1, the encoded frame is queued with raw set to 0 and its frame type kept.
TEST_F(SourceFixture, NetworkStreamFramesAreSentAndPreviewed) {
    Video(1000, 1);
    Audio(160);
    ASSERT_EQ(preview_.Size(), 1u) << "encoded video only; audio is never previewed";
    QueuedFrame frame;
    ASSERT_TRUE(preview_.Pop(frame));
    EXPECT_EQ(frame.raw, 0);
    EXPECT_EQ(frame.info.frameType, 1);
}

// Each call with a missing source, payload or info, and each unknown kind such as 7, returns 0
// without sending or queueing anything.
TEST_F(SourceFixture, MissingArgumentsAndUnknownKindsAreIgnored) {
    StreamFrameInfo info{};
    info.length = 8;
    EXPECT_EQ(OnStreamFrame(nullptr, PULLWAY_KIND_VIDEO, payload_, &info), 0);
    EXPECT_EQ(OnStreamFrame(&source_, PULLWAY_KIND_VIDEO, nullptr, &info), 0);
    EXPECT_EQ(OnStreamFrame(&source_, PULLWAY_KIND_VIDEO, payload_, nullptr), 0);
    EXPECT_EQ(OnStreamFrame(&source_, PULLWAY_KIND_MEDIA_INFO, nullptr, &info), 0);
    EXPECT_EQ(OnStreamFrame(&source_, 7, payload_, &info), 0);
    EXPECT_TRUE(SenderRecorder::Instance().Snapshot().empty());
    EXPECT_EQ(preview_.Size(), 0u);
}

} // namespace
