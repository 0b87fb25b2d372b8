// Free operations: no callback for the object once its free returns, also when the free runs
// inside one of that object's callbacks (no deadlock), and many create/connect/free cycles.
#include "encoded_frames.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

enum class Target { Connection, Transceiver, Channel };

struct FreeCase {
    const char* name;
    const char* where; // callback kind that performs the free
    Target target;
};

class FreeInsideCallback : public ::testing::TestWithParam<FreeCase> {};

// Keeps media and messages flowing from `from` for a while.
void KeepSending(Side& from, const std::vector<EncodedFrame>& frames, std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    for (size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const auto& frame = frames[i % frames.size()];
        const auto record = MakeFrame(frame.data, frame.key, int64_t(i) * 200000);
        Rtc().rtcWriteFrame(from.transceiver, record.data());
        if (from.channel)
            Rtc().rtcDataChannelSend(from.channel, 0, "tick", 4);
        std::this_thread::sleep_for(20ms);
    }
}

TEST_P(FreeInsideCallback, NoCallbackAfterFreeAndNoDeadlock) {
    const FreeCase& c = GetParam();
    const auto& frames = EncodedFrames(RTC_CODEC_PCMU, 50);
    std::atomic<bool> freed{false}; // before the pair: callbacks may use it until the pair is gone
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    pair.AddChannel("op");
    pair.Adopt(pair.b);

    Side& victim = pair.b;
    victim.inCallback = [&](Side& side, const char* where) {
        // "connecting" arrives while the answer is made: free once connected.
        const bool ready = std::string(where) != "state" || side.Has(RTC_STATE_CONNECTED);
        if (std::string(where) != c.where || !ready || freed.exchange(true))
            return;
        switch (c.target) {
        case Target::Connection:
            EXPECT_EQ(Rtc().rtcFreePeerConnection(&side.pc), 0);
            side.pcFreed = true;
            break;
        case Target::Transceiver:
            EXPECT_EQ(Rtc().rtcFreeTransceiver(&side.transceiver), 0);
            side.transceiverFreed = true;
            break;
        case Target::Channel:
            EXPECT_EQ(Rtc().rtcFreeDataChannel(&side.channel), 0);
            side.channelFreed = true;
            break;
        }
        side.changed.notify_all();
    };
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.a.WaitFor([&] { return pair.a.Has(RTC_STATE_CONNECTED); }));
    std::thread sender([&] { KeepSending(pair.a, frames, 800ms); });
    EXPECT_TRUE(victim.WaitFor([&] { return freed.load(); }, 5s));
    sender.join();
    EXPECT_TRUE(freed.load());
    EXPECT_EQ(victim.late.load(), 0);
    // Handles freed inside the callback are cleared; a second free is refused, not a crash.
    if (c.target == Target::Connection) {
        EXPECT_EQ(victim.pc, nullptr);
        RtcHandle stale = &victim; // never a live handle
        EXPECT_NE(Rtc().rtcFreePeerConnection(&stale), 0);
        // Its children went with it.
        EXPECT_NE(Rtc().rtcFreeTransceiver(&victim.transceiver), 0);
        victim.transceiver = nullptr;
        victim.channel = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeInsideCallback,
    ::testing::Values(FreeCase{"ConnectionInStateCallback", "state", Target::Connection},
                      FreeCase{"ConnectionInFrameCallback", "frame", Target::Connection},
                      FreeCase{"ConnectionInDataCallback", "data", Target::Connection},
                      FreeCase{"TransceiverInFrameCallback", "frame", Target::Transceiver},
                      FreeCase{"ChannelInDataCallback", "data", Target::Channel}),
    [](const auto& info) { return std::string(info.param.name); });

// Frees from the application's thread while media and messages are in flight.
TEST(FreeWhileBusy, NoLateCallbacks) {
    const auto& frames = EncodedFrames(RTC_CODEC_PCMU, 50);
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    pair.AddChannel("op");
    pair.Adopt(pair.b);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());
    std::thread sender([&] { KeepSending(pair.a, frames, 600ms); });
    ASSERT_TRUE(pair.b.WaitFor([&] { return pair.b.frames.size() > 3; }));
    pair.FreeAll(pair.b);
    sender.join();
    EXPECT_EQ(pair.b.late.load(), 0);
}

int Cycles() {
    const char* text = std::getenv("VELANTI_RTC_TEST_CYCLES");
    return text ? std::atoi(text) : 200;
}

TEST(Cycles, CreateConnectFreeRepeatedly) {
    int lateTotal = 0;
    const int n = Cycles();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        Pair pair;
        pair.AddTransceivers(RTC_CODEC_PCMU);
        pair.AddChannel("op");
        pair.Adopt(pair.b);
        ASSERT_TRUE(pair.Negotiate());
        ASSERT_TRUE(pair.WaitConnected());
        pair.FreeAll(pair.a);
        pair.FreeAll(pair.b);
        lateTotal += pair.a.late + pair.b.late;
    }
    EXPECT_EQ(lateTotal, 0);
}

} // namespace
