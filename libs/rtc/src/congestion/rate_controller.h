// The delay-based rate controller (draft-ietf-rmcat-gcc §5.5): a three-state machine driven by
// the over-use signal. Increase grows the estimate multiplicatively while far from the rate
// where the last decreases happened and additively near it; Decrease sets it to a fraction of
// the rate the receiver actually got; Hold waits for the queue to drain. A decrease empties the
// queue only over the next few hundred milliseconds, and the detector keeps seeing its estimate
// above the threshold meanwhile: while the queue drains, over-use holds the rate instead of
// cutting it again (each cut to 85 % of a received rate that is itself falling by then, which
// took a 1.5 Mbit/s start under a 300 kbit/s cap down to a fraction of the cap). The bound of §5.5
// (at most 1.5 times the received rate) is the estimator's, which knows when the sender uses its
// rate (bandwidth_estimator.h).
#pragma once

#include "overuse_detector.h"

#include <cstdint>

namespace velanti::rtc::congestion {

class RateController {
public:
    enum class State { Hold, Increase, Decrease };

    explicit RateController(double startBps) : estimate_(startBps) {}

    // receivedBps: what the receiver got over the last half second (0 = unknown yet);
    // rttUs: the current round-trip time; queueGrowing: the detector's estimate is not falling.
    double Update(Usage usage, bool queueGrowing, double receivedBps, int64_t nowUs, int64_t rttUs);
    double EstimateBps() const { return estimate_; }
    State CurrentState() const { return state_; }
    void Reset(double bps) { estimate_ = bps; }

private:
    void Increase(double receivedBps, int64_t nowUs, int64_t rttUs);
    bool NearConvergence(double receivedBps) const;
    void NoteDecrease(double receivedBps);

    double estimate_;
    State state_ = State::Increase;
    int64_t lastChangeUs_ = -1;
    int64_t lastDecreaseUs_ = -1;
    // Running mean and variance of the received rate at decreases, in kbit/s (§5.5).
    double decreaseMeanKbps_ = -1.0;
    double decreaseVarianceKbps_ = 0.4;
};

} // namespace velanti::rtc::congestion
