// Spacing of key-frame requests: at most one per gap, and one asked for inside the gap is
// delivered when it ends rather than lost.
#include "key_frame_limiter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using velanti::rtc::KeyFrameLimiter;
using Action = KeyFrameLimiter::Action;

namespace {

// One moment in a case, measured from the test's origin.
struct Step {
    std::chrono::milliseconds at;
    // When set, the step only calls DeliveredLater and checks neither `expected` nor `delay`.
    bool deliverWaiting; // the waiting request's timer fires at `at` instead of a new ask
    Action expected;
    std::chrono::milliseconds delay; // for SendLater
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

// All cases use a 500 ms gap: a request at 120 ms after one sent at 0 ms must wait 500 − 120 = 380
// ms.
const Case kCases[] = {
    {"first request leaves at once", {{0ms, false, Action::SendNow, 0ms}}},
    {"requests a gap apart both leave at once",
     {{0ms, false, Action::SendNow, 0ms}, {500ms, false, Action::SendNow, 0ms}}},
    {"a request inside the gap waits for its end",
     {{0ms, false, Action::SendNow, 0ms}, {120ms, false, Action::SendLater, 380ms}}},
    {"a burst inside the gap makes one waiting request",
     {{0ms, false, Action::SendNow, 0ms},
      {10ms, false, Action::SendLater, 490ms},
      {20ms, false, Action::Covered, 0ms},
      {499ms, false, Action::Covered, 0ms}}},
    {"after the waiting one left, the next gap starts from it",
     {{0ms, false, Action::SendNow, 0ms},
      {100ms, false, Action::SendLater, 400ms},
      {500ms, true, Action::SendNow, 0ms},
      {700ms, false, Action::SendLater, 300ms},
      {1000ms, true, Action::SendNow, 0ms},
      {1600ms, false, Action::SendNow, 0ms}}},
};

class KeyFrameLimiterTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeyFrameLimiterTest, Spacing) {
    KeyFrameLimiter limiter(500ms);
    const auto origin = KeyFrameLimiter::Clock::now();
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Reports the waiting request as sent at this time; the last case shows the next gap is
        // measured from it: after delivery at 500 ms, an ask at 700 ms waits 300 ms.
        if (step.deliverWaiting) {
            limiter.DeliveredLater(origin + step.at);
            continue;
        }
        const auto decision = limiter.Ask(origin + step.at);
        EXPECT_EQ(decision.action, step.expected);
        // Delay is compared only for SendLater; other actions carry no meaningful delay.
        if (step.expected == Action::SendLater) {
            EXPECT_EQ(decision.delay, step.delay);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyFrameLimiterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // gtest accepts only letters, digits and underscores in parameter
                             // names, so spaces and commas become '_'; the cast to unsigned char
                             // keeps std::isalnum defined for negative char values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
