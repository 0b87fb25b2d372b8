// The pace of connectivity checks put on libnice's agent: never below the floor a deployment
// sets, never below the 5 ms the standard allows, and retransmissions that keep a check alive as
// long as libnice's defaults would.
#include "ice_pacing.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

using velanti::rtc::ApplyIcePacing;
using velanti::rtc::ChooseIcePacing;
using velanti::rtc::PacingFloorFromText;

struct FloorCase {
    const char* text;
    unsigned floorMs;
};

const FloorCase kFloors[] = {
    {nullptr, 5},
    {"", 5},
    {"5", 5},
    {"2", 5},
    {"0", 5},
    {"-20", 5},
    {"20", 20},
    {"50", 50},
    {"500", 500},
    {"501", 500},
    {"99999999999999999999", 5},
    {"20ms", 5},
    {"abc", 5},
    {" 30", 30},
};

TEST(IcePacingFloor, ReadFromText) {
    for (const FloorCase& c : kFloors) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(PacingFloorFromText(c.text), c.floorMs);
    }
}

struct PacingCase {
    unsigned floorMs;
    unsigned pairs;
    unsigned pacingMs;
    unsigned initialTimeoutMs;
    unsigned checkTimeoutMs;
    unsigned maxRetransmissions;
};

// A check is tried for at least 7.5 s: 500+1000+2000+4000 with libnice's 500 ms first RTO.
const PacingCase kPacings[] = {
    {5, 1, 5, 100, 500, 3},    // loopback, one pair: the standard's shortest pace
    {5, 4, 5, 100, 500, 3},    // a few pairs still fit into the first RTO
    {5, 200, 5, 100, 1000, 3}, // many pairs stretch the first RTO (Ta per pair)
    {20, 1, 20, 200, 500, 3},  // a raised floor lengthens the first timeouts with it
    {50, 1, 50, 500, 500, 3},  // slow links: the standard's default Ta and RTO
    {500, 30, 500, 5000, 15000, 0}, {1, 1, 5, 100, 500, 3}, // below the standard's minimum
};

TEST(IcePacingChoice, FollowsFloorAndPairs) {
    for (const PacingCase& c : kPacings) {
        SCOPED_TRACE("floor " + std::to_string(c.floorMs) + " pairs " + std::to_string(c.pairs));
        const auto pacing = ChooseIcePacing(c.floorMs, c.pairs);
        EXPECT_EQ(pacing.pacingMs, c.pacingMs);
        EXPECT_EQ(pacing.initialTimeoutMs, c.initialTimeoutMs);
        EXPECT_EQ(pacing.checkTimeoutMs, c.checkTimeoutMs);
        EXPECT_EQ(pacing.maxRetransmissions, c.maxRetransmissions);
        EXPECT_GE(pacing.pacingMs, c.floorMs < 5 ? 5u : c.floorMs);
    }
}

// What libnice's agent inside webrtcbin holds after the library put a pacing on it.
TEST(IcePacingAgent, AgentHoldsTheChosenPacing) {
    gst_init(nullptr, nullptr);
    for (const char* floorText : {"5", "20", "50", "1"}) {
        SCOPED_TRACE(floorText);
        GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
        ASSERT_NE(webrtc, nullptr);
        gst_object_ref_sink(webrtc);
        GObject* ice = nullptr;
        g_object_get(webrtc, "ice-agent", &ice, nullptr);
        ASSERT_NE(ice, nullptr);
        GObject* agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        ASSERT_NE(agent, nullptr);

        const auto chosen = ChooseIcePacing(PacingFloorFromText(floorText), 2);
        ApplyIcePacing(agent, chosen);
        guint pacing = 0, initial = 0, retransmissions = 0;
        g_object_get(agent, "stun-pacing-timer", &pacing, "stun-initial-timeout", &initial,
                     "stun-max-retransmissions", &retransmissions, nullptr);
        EXPECT_EQ(pacing, chosen.pacingMs);
        EXPECT_GE(pacing, PacingFloorFromText(floorText));
        EXPECT_EQ(initial, chosen.initialTimeoutMs);
        EXPECT_EQ(retransmissions, chosen.maxRetransmissions);

        g_object_unref(agent);
        gst_object_unref(ice);
        gst_object_unref(webrtc);
    }
}

} // namespace
