// A vanished peer: with no inbound traffic for the configured time a connected peer reports
// "disconnected"; a quiet peer that is still there does not.
#include "encoded_frames.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

constexpr int kTimeoutMs = 2000;

class Liveness : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELANTI_RTC_INBOUND_TIMEOUT_MS", std::to_string(kTimeoutMs).c_str(), 1);
    }
    void TearDown() override { unsetenv("VELANTI_RTC_INBOUND_TIMEOUT_MS"); }
};

TEST_F(Liveness, QuietPeerStaysConnectedVanishedPeerIsReported) {
    // Media only: a free closes no data channel, and nothing else of a free reaches the far end,
    // so to `a` the freed `b` is a peer that vanished without a word.
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());

    // A short exchange of media, as every call has, then nothing for twice the timeout: RTCP
    // reports keep the connection visibly alive.
    const auto& frames = EncodedFrames(RTC_CODEC_PCMU, 25);
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto record = MakeFrame(frames[i].data, false, int64_t(i) * 200000);
        EXPECT_EQ(Rtc().rtcWriteFrame(pair.a.transceiver, record.data()), 0);
        EXPECT_EQ(Rtc().rtcWriteFrame(pair.b.transceiver, record.data()), 0);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kTimeoutMs));
    {
        std::lock_guard lock(pair.a.mutex);
        EXPECT_EQ(pair.a.states.back(), RTC_STATE_CONNECTED);
    }

    // The peer disappears without a word: its process is gone, nothing more arrives.
    pair.FreeAll(pair.b);
    const auto gone = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.a.WaitFor([&] { return pair.a.states.back() == RTC_STATE_DISCONNECTED; },
                               std::chrono::milliseconds(kTimeoutMs + 3000)));
    EXPECT_GE(std::chrono::steady_clock::now() - gone, std::chrono::milliseconds(kTimeoutMs / 2));
}

} // namespace
