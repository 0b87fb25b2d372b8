// Each codec end to end, both directions on the same m-line, with real encoded frames: counts,
// key flags, and the drop-until-connected / restart-at-key-frame rule.
#include "encoded_frames.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

struct CodecCase {
    const char* name;
    int codec;
    int kind;        // RTC_FRAME_*
    bool exactBytes; // depayloaded frames equal what was written (not so for H.26x: parsers)
};

constexpr int kFrames = 75; // video: key frames at 0, 30, 60
// Times follow the pace of writing (2 ms): the receiving side releases frames in media time.
constexpr int64_t kTick = 20000;

class MediaTest : public ::testing::TestWithParam<CodecCase> {};

size_t FirstKeyFrom(const std::vector<EncodedFrame>& frames, size_t from) {
    while (from < frames.size() && !frames[from].key)
        ++from;
    return from;
}

void Write(Side& side, const EncodedFrame& frame, int64_t pts) {
    const auto record = MakeFrame(frame.data, frame.key, pts);
    EXPECT_EQ(Rtc().rtcWriteFrame(side.transceiver, record.data()), 0);
}

TEST_P(MediaTest, FramesFlowBothWays) {
    const CodecCase& c = GetParam();
    const bool video = c.kind == RTC_FRAME_VIDEO;
    const auto& frames = EncodedFrames(c.codec, kFrames);
    ASSERT_EQ(frames.size(), size_t(kFrames));

    Pair pair;
    pair.AddTransceivers(c.codec);
    // Written before the connection is up: dropped, never delivered late.
    for (int i = 0; i < 5; ++i) {
        Write(pair.a, frames[i], i * kTick);
        Write(pair.b, frames[i], i * kTick);
    }
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());

    // Video starts on a delta frame: everything up to the next key frame must be dropped.
    const size_t start = video ? 1 : 0;
    const size_t firstSent = video ? FirstKeyFrom(frames, start) : start;
    size_t expectedKeys = 0;
    for (size_t i = firstSent; i < frames.size(); ++i)
        expectedKeys += frames[i].key;
    const size_t expected = frames.size() - firstSent;
    for (size_t i = start; i < frames.size(); ++i) {
        Write(pair.a, frames[i], int64_t(i) * kTick);
        Write(pair.b, frames[i], int64_t(i) * kTick);
        std::this_thread::sleep_for(2ms);
    }

    for (Side* receiver : {&pair.b, &pair.a}) {
        SCOPED_TRACE(receiver == &pair.a ? "offerer receives" : "answerer receives");
        ASSERT_TRUE(receiver->WaitFor([&] { return receiver->frames.size() >= expected; }, 5s))
            << "received " << receiver->frames.size() << " of " << expected;
        std::this_thread::sleep_for(100ms); // nothing extra may follow
        std::lock_guard lock(receiver->mutex);
        ASSERT_EQ(receiver->frames.size(), expected);
        size_t keys = 0;
        for (size_t i = 0; i < expected; ++i) {
            const ReceivedFrame& got = receiver->frames[i];
            EXPECT_EQ(got.kind, c.kind);
            EXPECT_EQ(got.codec, c.codec);
            EXPECT_FALSE(got.data.empty());
            if (c.exactBytes) {
                EXPECT_EQ(got.data, frames[firstSent + i].data) << "frame " << i;
            }
            if (video) {
                EXPECT_EQ(got.key, frames[firstSent + i].key) << "frame " << i;
            }
            keys += got.key;
            if (i > 0) {
                EXPECT_GE(got.pts, receiver->frames[i - 1].pts);
            }
        }
        if (video) {
            EXPECT_TRUE(receiver->frames.front().key);
            EXPECT_EQ(keys, expectedKeys);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MediaTest,
    ::testing::Values(CodecCase{"H264", RTC_CODEC_H264, RTC_FRAME_VIDEO, false},
                      CodecCase{"H265", RTC_CODEC_H265, RTC_FRAME_VIDEO, false},
                      CodecCase{"VP8", RTC_CODEC_VP8, RTC_FRAME_VIDEO, true},
                      CodecCase{"Opus", RTC_CODEC_OPUS, RTC_FRAME_AUDIO, true},
                      CodecCase{"PCMU", RTC_CODEC_PCMU, RTC_FRAME_AUDIO, true},
                      CodecCase{"PCMA", RTC_CODEC_PCMA, RTC_FRAME_AUDIO, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The SDK's shape: video and audio bundled on one connection. webrtcbin 1.22 sometimes announces
// the audio stream with the video transceiver; a wrong depayloader stops the whole transport, so
// several connections are made to meet that case.
TEST(MediaNegotiation, VideoAndAudioOnOneConnection) {
    const auto& video = EncodedFrames(RTC_CODEC_H264, 75);
    const auto& audio = EncodedFrames(RTC_CODEC_PCMU, 75);
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        Pair pair;
        RtcHandle audioA = nullptr, audioB = nullptr;
        Side audioSideA, audioSideB;
        pair.AddTransceivers(RTC_CODEC_H264);
        const auto track = MakeTrack(RTC_CODEC_PCMU);
        ASSERT_EQ(Rtc().rtcAddTransceiver(&audioA, pair.a.pc, track.data(), &direction,
                                          Side::OnFrame, &audioSideA),
                  0);
        ASSERT_EQ(Rtc().rtcAddTransceiver(&audioB, pair.b.pc, track.data(), &direction,
                                          Side::OnFrame, &audioSideB),
                  0);
        ASSERT_TRUE(pair.Negotiate());
        ASSERT_TRUE(pair.WaitConnected());
        for (size_t i = 0; i < 20; ++i) {
            for (auto [handle, frame] :
                 {std::pair{pair.a.transceiver, &video[i]},
                  std::pair{pair.b.transceiver, &video[i]}, std::pair{audioA, &audio[i]},
                  std::pair{audioB, &audio[i]}}) {
                const auto record = MakeFrame(frame->data, frame->key, int64_t(i) * kTick);
                EXPECT_EQ(Rtc().rtcWriteFrame(handle, record.data()), 0);
            }
            std::this_thread::sleep_for(2ms);
        }
        for (Side* side : {&pair.a, &pair.b, &audioSideA, &audioSideB}) {
            EXPECT_TRUE(side->WaitFor([&] { return side->frames.size() == 20; }, 3s))
                << side->frames.size() << " frames";
            std::lock_guard lock(side->mutex);
            for (const auto& frame : side->frames)
                EXPECT_EQ(frame.kind,
                          side == &pair.a || side == &pair.b ? RTC_FRAME_VIDEO : RTC_FRAME_AUDIO);
        }
        EXPECT_EQ(Rtc().rtcFreeTransceiver(&audioA), 0);
        EXPECT_EQ(Rtc().rtcFreeTransceiver(&audioB), 0);
    }
}

// The offer carries constrained baseline packetization-mode 1; the answer keeps the offer's
// payload type (a browser's offer rarely uses ours).
TEST(MediaNegotiation, AnswererAdoptsOfferPayloadTypes) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    ASSERT_EQ(Rtc().rtcCreateOffer(pair.a.pc, Side::OnDescription, &pair.a), 0);
    ASSERT_TRUE(pair.a.WaitFor([&] { return !pair.a.description.empty(); }));
    std::string offer = pair.a.description;
    EXPECT_NE(offer.find("profile-level-id=42e01f"), std::string::npos);
    EXPECT_NE(offer.find("packetization-mode=1"), std::string::npos);
    EXPECT_NE(offer.find("a=candidate:"), std::string::npos);

    // The same offer with the payload type renumbered, as another implementation would send it.
    for (const std::string& from : {std::string(" 96 "), std::string(" 96\r\n"),
                                    std::string(":96 "), std::string("=96\r\n")}) {
        std::string to = from;
        to.replace(to.find("96"), 2, "102");
        for (size_t at = offer.find(from); at != std::string::npos; at = offer.find(from, at))
            offer.replace(at, from.size(), to);
    }
    ASSERT_NE(offer.find("a=rtpmap:102 H264/90000"), std::string::npos) << offer;
    // Encoding names, fmtp parameter names and the profile-level-id are case-insensitive
    // (RFC 4566 §6, RFC 6184 §8.1); other stacks spell them in either case.
    offer.replace(offer.find("H264/90000"), 4, "h264");
    offer.replace(offer.find("packetization-mode"), 18, "PACKETIZATION-MODE");
    offer.replace(offer.find("profile-level-id=42e01f"), 23, "Profile-Level-Id=42E01F");
    ASSERT_EQ(Rtc().rtcAcceptOffer(pair.b.pc, offer.c_str(), Side::OnDescription, &pair.b), 0);
    ASSERT_TRUE(pair.b.WaitFor([&] { return !pair.b.description.empty(); }));
    const std::string answer = pair.b.description;
    EXPECT_NE(answer.find("a=rtpmap:102 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("a=sendrecv"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("a=recvonly"), std::string::npos) << answer;
}

TEST(MediaNegotiation, FramesOfAnotherCodecAreRefused) {
    // Before, H.264 pushed into the H.265 chain made it produce buffers without end: gigabytes
    // within seconds, and a connection that could not be freed.
    struct Row {
        int transceiverCodec;
        int wrongCodec;
    } rows[] = {
        {RTC_CODEC_H265, RTC_CODEC_H264},
        {RTC_CODEC_H264, RTC_CODEC_H265},
        {RTC_CODEC_VP8, RTC_CODEC_H264},
        {RTC_CODEC_H264, RTC_CODEC_VP8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.transceiverCodec) + " fed " +
                     std::to_string(row.wrongCodec));
        const auto& right = EncodedFrames(row.transceiverCodec, 30);
        const auto& wrong = EncodedFrames(row.wrongCodec, 30);
        Pair pair;
        pair.AddTransceivers(row.transceiverCodec);
        ASSERT_TRUE(pair.Negotiate());
        ASSERT_TRUE(pair.WaitConnected());
        for (int i = 0; i < 30; ++i) {
            const auto record = MakeFrame(wrong[size_t(i)].data, wrong[size_t(i)].key, i * kTick);
            EXPECT_NE(Rtc().rtcWriteFrame(pair.a.transceiver, record.data()), 0) << i;
        }
        // The transceiver still carries its own codec.
        for (int i = 0; i < 30; ++i)
            Write(pair.a, right[size_t(i)], (30 + i) * kTick);
        EXPECT_TRUE(pair.b.WaitFor([&] { return pair.b.frames.size() >= 20; }))
            << pair.b.frames.size() << " frames";
    }
}

} // namespace
