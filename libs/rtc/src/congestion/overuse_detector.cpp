#include "overuse_detector.h"

#include <algorithm>
#include <cmath>

namespace velanti::rtc::congestion {

namespace {

// Gains per millisecond (K_u, K_d of §5.4). The estimate reaches the detector weighted by the
// number of groups behind it (see bandwidth_estimator.cpp), so it swings further than the raw
// filter output; with the draft's K_d of 0.00018 a threshold raised by a period of under-use
// then took tens of seconds to come back down, blinding the detector to a slow over-use (seen
// in the closed-loop tests: 40 % above a 300 kbit/s link, unnoticed). These gains let it fall
// back within about a second and still rise faster than a growing queue's estimate.
constexpr double kUp = 0.0087;
constexpr double kDown = 0.039;
// The threshold lives within [6, 600] ms; an estimate more than 15 ms beyond it (a sudden route
// change) does not move it.
constexpr double kMinThreshold = 6.0;
constexpr double kMaxThreshold = 600.0;
constexpr double kIgnoredExcess = 15.0;
// Over-use must last this long before it is signalled.
constexpr int64_t kOveruseTimeUs = 10000;
// The threshold moves by at most this much time in one step (after a pause in feedback).
constexpr int64_t kMaxStepUs = 100000;

} // namespace

Usage OveruseDetector::Detect(double estimateMs, int64_t nowUs) {
    rising_ = estimateMs >= previousEstimate_;
    if (estimateMs > threshold_) {
        if (overuseStartUs_ < 0)
            overuseStartUs_ = nowUs;
        // Signalled once it has lasted, and only while the queue is not already draining.
        if (nowUs - overuseStartUs_ >= kOveruseTimeUs && rising_)
            usage_ = Usage::Overuse;
    } else if (estimateMs < -threshold_) {
        overuseStartUs_ = -1;
        usage_ = Usage::Underuse;
    } else {
        overuseStartUs_ = -1;
        usage_ = Usage::Normal;
    }
    previousEstimate_ = estimateMs;
    AdaptThreshold(estimateMs, nowUs);
    return usage_;
}

void OveruseDetector::AdaptThreshold(double estimateMs, int64_t nowUs) {
    if (lastUpdateUs_ < 0)
        lastUpdateUs_ = nowUs;
    const double magnitude = std::fabs(estimateMs);
    if (magnitude - threshold_ > kIgnoredExcess) {
        lastUpdateUs_ = nowUs;
        return;
    }
    const double stepMs =
        double(std::clamp<int64_t>(nowUs - lastUpdateUs_, 0, kMaxStepUs)) / 1000.0;
    const double k = magnitude < threshold_ ? kDown : kUp;
    threshold_ = std::clamp(threshold_ + stepMs * k * (magnitude - threshold_), kMinThreshold,
                            kMaxThreshold);
    lastUpdateUs_ = nowUs;
}

} // namespace velanti::rtc::congestion
