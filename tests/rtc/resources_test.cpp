// Nothing is kept after a call: a run of calls in one process leaves its descriptors and threads
// where the first call left them. Each freed connection used to keep its pipeline alive (sockets
// of libnice, its thread, webrtcbin's thread, every element) through the bus messages it posted.
#include "encoded_frames.h"
#include "harness.h"
#include "process_counts.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velanti::rtc::testing;

namespace {

using velanti::testing::OpenDescriptors;
using velanti::testing::SettleTo;
using velanti::testing::ThreadCount;

constexpr int kCalls = 20;
// Descriptors: a freed connection used to keep 8 (libnice's sockets, wake-up descriptors of its
// main context); 2 leave room for a descriptor another library opens lazily.
constexpr size_t kDescriptorSlack = 2;
// Threads: GStreamer runs streaming tasks on GLib's shared thread pool, which keeps finished
// threads for reuse and lets them go after an idle time, so how many are parked when a count is
// taken depends on timing (bounded by the streaming tasks of one call), not on the number of
// calls. Measured: the same count after the first and the twentieth call; a freed connection
// that keeps its engine adds about one thread per call, 19 over this run.
constexpr size_t kThreadSlack = 6;

// One short call: both sides connected, media and a message each way, then both hang up.
void Call() {
    const auto& frames = EncodedFrames(RTC_CODEC_PCMU, 10);
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    pair.AddChannel("op");
    pair.Adopt(pair.b);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto record = MakeFrame(frames[i].data, false, int64_t(i) * 200000);
        Rtc().rtcWriteFrame(pair.a.transceiver, record.data());
        Rtc().rtcWriteFrame(pair.b.transceiver, record.data());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(pair.b.WaitFor([&] { return !pair.b.frames.empty(); }));
    EXPECT_TRUE(pair.a.WaitFor([&] { return !pair.a.frames.empty(); }));
    pair.FreeAll(pair.a);
    pair.FreeAll(pair.b);
}

TEST(Resources, RunOfCallsKeepsNothing) {
    Call();
    const size_t firstDescriptors = OpenDescriptors();
    const size_t firstThreads = ThreadCount();
    for (int i = 1; i < kCalls; ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        Call();
        if (HasFatalFailure())
            return;
    }
    EXPECT_LE(SettleTo(OpenDescriptors, firstDescriptors + kDescriptorSlack),
              firstDescriptors + kDescriptorSlack);
    EXPECT_LE(SettleTo(ThreadCount, firstThreads + kThreadSlack), firstThreads + kThreadSlack);
}

} // namespace
