// The loss-based controller (draft-ietf-rmcat-gcc §6): over each reporting interval, a loss
// fraction above 10 % lowers the rate by half the fraction, one below 2 % raises it by 5 %, and
// anything between holds it.
#pragma once

#include <cstdint>

namespace velanti::rtc::congestion {

class LossController {
public:
    static constexpr double kHighLoss = 0.10;
    static constexpr double kLowLoss = 0.02;

    explicit LossController(double startBps) : estimate_(startBps) {}

    // One reporting interval's loss fraction (0..1).
    double Update(double lossFraction);
    double EstimateBps() const { return estimate_; }
    void Reset(double bps) { estimate_ = bps; }

private:
    double estimate_;
};

} // namespace velanti::rtc::congestion
