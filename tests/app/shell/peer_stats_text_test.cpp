// The statistics box's text: each figure on its line, rounded as shown, "-" until measured.
#include "core/peer_stats_text.h"

#include <gtest/gtest.h>

namespace velanti::app {
namespace {

// The record is zero-filled and its size field set to sizeof, then the six figures the text shows
// are filled in.
VelantiPeerStats Stats(uint32_t rttMs, double loss, double jitterMs, uint32_t send,
                       uint32_t receive, uint32_t target) {
    VelantiPeerStats stats{};
    stats.size = sizeof stats;
    stats.roundTripTimeMs = rttMs;
    stats.lossFraction = loss;
    stats.jitterMs = jitterMs;
    stats.sendBitrate = send;
    stats.receiveBitrate = receive;
    stats.targetBitrate = target;
    return stats;
}

TEST(PeerStatsText, FiguresAndTheOnesNotMeasuredYet) {
    struct Case {
        const char* what;
        VelantiPeerStats stats;
        const char* text;
    };
    // Rounding: 812400 bit/s shows as 812 kbit/s, 1499600 as 1500 and loss 0.0512 as 5.1 %. When
    // nothing is measured yet, a round trip of 0, a negative loss and a target of 0 show as "-",
    // while jitter, send and receive still print 0.
    const Case cases[] = {
        {"measured", Stats(23, 0.0512, 4.26, 812'400, 1'499'600, 950'000),
         "往返: 23 ms\n丢包: 5.1 %\n抖动: 4.3 ms\n发送: 812 kbit/s\n接收: 1500 kbit/s\n"
         "目标: 950 kbit/s"},
        {"nothing yet", Stats(0, -1.0, 0.0, 0, 0, 0),
         "往返: -\n丢包: -\n抖动: 0.0 ms\n发送: 0 kbit/s\n接收: 0 kbit/s\n目标: -"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerStatsText(c.stats).toStdString(), c.text) << c.what;
}

} // namespace
} // namespace velanti::app
