// A clean hang-up is noticed at once: when one side frees its connection, the other reports
// "closed" without waiting for the inbound-traffic timer, and nothing after it.
#include "encoded_frames.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace velanti::rtc::testing;

namespace {

class HangUp : public ::testing::TestWithParam<bool> {
protected:
    // Far longer than any wait below: only the hang-up itself can end the connection here.
    void SetUp() override { setenv("VELANTI_RTC_INBOUND_TIMEOUT_MS", "60000", 1); }
    void TearDown() override { unsetenv("VELANTI_RTC_INBOUND_TIMEOUT_MS"); }
};

void ExchangeMedia(Pair& pair) {
    const auto& frames = EncodedFrames(RTC_CODEC_PCMU, 10);
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto record = MakeFrame(frames[i].data, false, int64_t(i) * 200000);
        Rtc().rtcWriteFrame(pair.a.transceiver, record.data());
        Rtc().rtcWriteFrame(pair.b.transceiver, record.data());
        std::this_thread::sleep_for(20ms);
    }
}

// Parameter: the offerer hangs up (true) or the answerer (false).
TEST_P(HangUp, FarEndReportsClosedAndNothingAfter) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    pair.AddChannel("op");
    pair.Adopt(pair.b);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());
    ExchangeMedia(pair);

    Side& leaving = GetParam() ? pair.a : pair.b;
    Side& staying = GetParam() ? pair.b : pair.a;
    pair.FreeAll(leaving);
    // Measured ~2 ms on loopback; the wait is generous for a loaded machine.
    ASSERT_TRUE(staying.WaitFor([&] { return staying.Has(RTC_STATE_CLOSED); }, 5s));

    // Media to a peer that has gone is dropped, not queued, and changes nothing.
    ExchangeMedia(pair);
    std::this_thread::sleep_for(300ms); // let any late state report arrive before looking
    std::lock_guard lock(staying.mutex);
    EXPECT_EQ(staying.states.back(), RTC_STATE_CLOSED);
    EXPECT_FALSE(staying.Has(RTC_STATE_DISCONNECTED));
    EXPECT_FALSE(staying.Has(RTC_STATE_FAILED));
}

INSTANTIATE_TEST_SUITE_P(Sides, HangUp, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "OffererLeaves" : "AnswererLeaves");
});

// Freeing both sides at once (both say goodbye) neither blocks nor reports anything late.
TEST_F(HangUp, BothSidesFreeTogether) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    pair.AddChannel("op");
    pair.Adopt(pair.b);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());
    std::thread other([&] { pair.FreeAll(pair.b); });
    pair.FreeAll(pair.a);
    other.join();
    EXPECT_EQ(pair.a.late.load(), 0);
    EXPECT_EQ(pair.b.late.load(), 0);
}

} // namespace
