// Key-frame requests reach the application through the frame callback (RTC_FRAME_KEY_REQUEST):
// once a connection is up, when a receiver reports lost pictures, and while delta frames are
// dropped for want of a key frame; spaced by the transceiver's gap.
#include "encoded_frames.h"
#include "harness.h"
#include "webrtcbin_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

constexpr int64_t kFrameTicks = 333333; // 30 frames per second in 100 ns units

size_t RequestCount(Side& side) {
    std::lock_guard lock(side.mutex);
    return side.keyRequests.size();
}

// Writes the frames in a loop at 30 frames per second until stopped.
class Writer {
public:
    Writer(Side& side, const std::vector<EncodedFrame>& frames)
        : thread_([this, &side, &frames] {
              for (int64_t i = 0; !stop_; ++i) {
                  const EncodedFrame& frame = frames[size_t(i) % frames.size()];
                  const auto record = MakeFrame(frame.data, frame.key, i * kFrameTicks);
                  Rtc().rtcWriteFrame(side.transceiver, record.data());
                  std::this_thread::sleep_for(33ms);
              }
          }) {}
    ~Writer() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(KeyFrameRequest, ConnectingAsksEveryVideoTransceiverOnce) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    Side audioA, audioB;
    const auto audioTrack = MakeTrack(RTC_CODEC_PCMU);
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    ASSERT_EQ(Rtc().rtcAddTransceiver(&audioA.transceiver, pair.a.pc, audioTrack.data(), &direction,
                                      Side::OnFrame, &audioA),
              0);
    ASSERT_EQ(Rtc().rtcAddTransceiver(&audioB.transceiver, pair.b.pc, audioTrack.data(), &direction,
                                      Side::OnFrame, &audioB),
              0);
    EXPECT_EQ(RequestCount(pair.a) + RequestCount(pair.b), 0u) << "asked before connecting";
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());

    for (Side* side : {&pair.a, &pair.b}) {
        SCOPED_TRACE(side == &pair.a ? "offerer" : "answerer");
        ASSERT_TRUE(side->WaitFor([&] { return !side->keyRequests.empty(); }, 5s));
        // Nothing else asks: no frame was dropped, no picture lost.
        EXPECT_FALSE(side->WaitFor([&] { return side->keyRequests.size() > 1; }, 1s));
        std::lock_guard lock(side->mutex);
        EXPECT_TRUE(side->Has(RTC_STATE_CONNECTED));
        EXPECT_TRUE(side->frames.empty()) << "a request must not look like a frame";
    }
    EXPECT_EQ(RequestCount(audioA) + RequestCount(audioB), 0u);
    EXPECT_EQ(Rtc().rtcFreeTransceiver(&audioA.transceiver), 0);
    EXPECT_EQ(Rtc().rtcFreeTransceiver(&audioB.transceiver), 0);
    pair.FreeAll(pair.a);
    pair.FreeAll(pair.b);
    EXPECT_EQ(pair.a.late + pair.b.late, 0);
}

// Delta frames written after "connected" are dropped until a key frame comes; each drop asks,
// but the requests leave one gap apart, and none once the key frame went out.
TEST(KeyFrameRequest, DroppedDeltaFramesAskOncePerGap) {
    const auto& frames = EncodedFrames(RTC_CODEC_H264, 30); // key frame first, then deltas
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());
    ASSERT_TRUE(pair.a.WaitFor([&] { return !pair.a.keyRequests.empty(); }, 5s));

    const auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < 30; ++i) { // about a second of delta frames
        const auto record = MakeFrame(frames[size_t(i)].data, false, i * kFrameTicks);
        EXPECT_EQ(Rtc().rtcWriteFrame(pair.a.transceiver, record.data()), 0);
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_TRUE(pair.a.WaitFor([&] { return pair.a.keyRequests.size() >= 2; }, 5s));
    const auto key = MakeFrame(frames[0].data, true, 30 * kFrameTicks);
    ASSERT_EQ(Rtc().rtcWriteFrame(pair.a.transceiver, key.data()), 0);
    ASSERT_TRUE(pair.b.WaitFor([&] { return !pair.b.frames.empty(); }, 5s));
    // The request that waited for the end of the gap may still come; nothing after it.
    std::this_thread::sleep_for(700ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    std::lock_guard lock(pair.a.mutex);
    const auto& times = pair.a.keyRequests;
    const auto gaps = size_t(elapsed / 500ms);
    EXPECT_LE(times.size(), gaps + 2) << "requests were not spaced";
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 400ms) << "request " << i;
}

// A receiver of another make (plain webrtcbin) reports lost pictures over RTCP; the sender's
// application hears of it.
TEST(KeyFrameRequest, ReceiversPictureLossReachesTheSender) {
    const auto& frames = EncodedFrames(RTC_CODEC_H264, 60);
    Side sender;
    const auto config = MakeConfig();
    ASSERT_EQ(Rtc().rtcCreatePeerConnection(&sender.pc, config.data(), Side::OnState, &sender), 0);
    const auto track = MakeTrack(RTC_CODEC_H264);
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    ASSERT_EQ(Rtc().rtcAddTransceiver(&sender.transceiver, sender.pc, track.data(), &direction,
                                      Side::OnFrame, &sender),
              0);
    WebrtcbinReceiver receiver;
    ASSERT_EQ(Rtc().rtcCreateOffer(sender.pc, Side::OnDescription, &sender), 0);
    ASSERT_TRUE(sender.WaitFor([&] { return !sender.description.empty(); }, 5s));
    std::string offer;
    {
        std::lock_guard lock(sender.mutex);
        offer = sender.description;
    }
    const std::string answer = receiver.Answer(offer);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(Rtc().rtcSetRemoteAnswer(sender.pc, answer.c_str()), 0);
    ASSERT_TRUE(sender.WaitFor([&] { return sender.Has(RTC_STATE_CONNECTED); }, 10s));
    ASSERT_TRUE(sender.WaitFor([&] { return sender.keyRequests.size() == 1; }, 5s));

    {
        Writer writer(sender, frames); // starts with a key frame: nothing is dropped
        ASSERT_TRUE(receiver.WaitForStream(10s));
        // The receiver may ask by itself while its stream starts; wait until requests stop
        // for longer than the gap, so the next one can only answer the report below.
        size_t before = RequestCount(sender);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (sender.WaitFor([&] { return sender.keyRequests.size() > before; }, 700ms)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "requests never stop";
            before = RequestCount(sender);
        }
        ASSERT_TRUE(receiver.AskForKeyFrame());
        EXPECT_TRUE(sender.WaitFor([&] { return sender.keyRequests.size() > before; }, 5s))
            << "the picture-loss report did not reach the application";
    }
    EXPECT_EQ(Rtc().rtcFreeTransceiver(&sender.transceiver), 0);
    EXPECT_EQ(Rtc().rtcFreePeerConnection(&sender.pc), 0);
}

} // namespace
