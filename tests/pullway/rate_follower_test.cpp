// The encoder's rate under the peers' targets: the lowest target, within [50, ceiling], changed
// only by a real step, back to the ceiling when the last limiting peer leaves.
#include "rate_follower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pullway::testing {
namespace {

struct Step {
    const char* peer;
    uint32_t targetBps;    // 0: the peer is gone
    uint32_t expectedKbps; // 0: the rate stays
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"a target below the ceiling lowers the rate", {{"a", 300'000, 300}}},
    {"a target above the ceiling keeps it", {{"a", 5'000'000, 0}}},
    {"a small move is not worth a change",
     {{"a", 400'000, 400}, {"a", 390'000, 0}, {"a", 360'000, 360}}},
    {"the lowest peer decides",
     {{"a", 600'000, 600}, {"b", 300'000, 300}, {"a", 500'000, 0}, {"b", 0, 500}}},
    {"the last peer leaving restores the ceiling", {{"a", 200'000, 200}, {"a", 0, 1000}}},
    {"never below the floor", {{"a", 10'000, 50}}},
    {"a peer that never reported leaves nothing to change", {{"x", 0, 0}}},
    {"a step back up to the ceiling always counts",
     {{"a", 800'000, 800}, {"a", 960'000, 960}, {"a", 990'000, 0}, {"a", 0, 1000}}},
};

TEST(RateFollower, FollowsTheLowestTargetBelowTheCeiling) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RateFollower follower(1000);
        for (const Step& step : c.steps) {
            const uint32_t got = step.targetBps == 0 ? follower.OnPeerGone(step.peer)
                                                     : follower.OnTarget(step.peer, step.targetBps);
            EXPECT_EQ(got, step.expectedKbps) << step.peer << " " << step.targetBps;
        }
    }
}

} // namespace
} // namespace pullway::testing
