// The audio share of the send rate, read from a get-stats reply shaped as webrtcbin 1.22 gives it
// for a bundled transport: every outbound stream carries the kind of the transceiver listed last.
#include "send_rate.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velanti::rtc::testing {
namespace {

struct Outbound {
    uint32_t ssrc;
    uint64_t bytes;
};

GstStructure* StatsReply(const std::vector<Outbound>& streams) {
    GstStructure* reply = gst_structure_new_empty("application/x-webrtc-stats");
    int index = 0;
    for (const Outbound& stream : streams) {
        GstStructure* entry = gst_structure_new(
            "outbound-rtp", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_OUTBOUND_RTP,
            "kind", G_TYPE_STRING, "audio", "ssrc", G_TYPE_UINT, stream.ssrc, "bytes-sent",
            G_TYPE_UINT64, stream.bytes, nullptr);
        const std::string id = "rtp-outbound-stream-" + std::to_string(index++);
        gst_structure_set(reply, id.c_str(), GST_TYPE_STRUCTURE, entry, nullptr);
        gst_structure_free(entry);
    }
    GstStructure* inbound = gst_structure_new(
        "inbound-rtp", "type", GST_TYPE_WEBRTC_STATS_TYPE, GST_WEBRTC_STATS_INBOUND_RTP, "ssrc",
        G_TYPE_UINT, 77u, "bytes-received", G_TYPE_UINT64, guint64(5000), nullptr);
    gst_structure_set(reply, "rtp-inbound-stream-0", GST_TYPE_STRUCTURE, inbound, nullptr);
    gst_structure_free(inbound);
    return reply;
}

struct ShareCase {
    std::vector<Outbound> streams;
    std::vector<uint32_t> audioSsrcs;
    uint64_t audioBytes;
};

TEST(SendRate, AudioBytesFollowTheAudioSsrcsNotTheKindLabel) {
    gst_init(nullptr, nullptr);
    const ShareCase cases[] = {
        {{{11, 90'000}, {22, 8'000}}, {22}, 8'000},              // video 11 labelled audio too
        {{{11, 90'000}, {22, 8'000}}, {}, 0},                    // no audio transceiver
        {{{11, 90'000}, {22, 8'000}, {22, 8'000}}, {22}, 8'000}, // listed twice
        {{{11, 90'000}, {22, 8'000}, {33, 3'000}}, {22, 33}, 11'000},
        {{{77, 1'000}}, {77}, 1'000}, // the inbound entry of the same SSRC does not count
    };
    for (const ShareCase& c : cases) {
        GstStructure* reply = StatsReply(c.streams);
        EXPECT_EQ(BytesSentBy(reply, c.audioSsrcs), c.audioBytes);
        gst_structure_free(reply);
    }
}

} // namespace
} // namespace velanti::rtc::testing
