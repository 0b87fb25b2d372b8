#include "rate_controller.h"

#include <algorithm>
#include <cmath>

namespace velanti::rtc::congestion {

namespace {

constexpr double kDecreaseFactor = 0.85; // beta
constexpr double kIncreasePerSecond = 1.08;
constexpr double kPacketBits = 1200 * 8;
constexpr int64_t kResponseBaseUs = 100000; // response time = 100 ms + RTT
constexpr double kMeanWeight = 0.95;

} // namespace

double RateController::Update(Usage usage, bool queueGrowing, double receivedBps, int64_t nowUs,
                              int64_t rttUs) {
    const int64_t response = kResponseBaseUs + rttUs;
    // §5.5 state transitions, with Hold after a decrease until the queue has drained: only a
    // queue still growing a response time after the last decrease asks for another.
    const bool answered = state_ != State::Increase && lastDecreaseUs_ >= 0 &&
                          (!queueGrowing || nowUs - lastDecreaseUs_ < response);
    switch (usage) {
    case Usage::Overuse:
        state_ = answered ? State::Hold : State::Decrease;
        break;
    case Usage::Underuse:
        state_ = State::Hold;
        break;
    case Usage::Normal:
        state_ = state_ == State::Decrease ? State::Hold : State::Increase;
        break;
    }
    if (state_ == State::Increase) {
        Increase(receivedBps, nowUs, rttUs);
    } else if (state_ == State::Decrease) {
        if (receivedBps > 0) {
            estimate_ = std::min(estimate_, kDecreaseFactor * receivedBps);
            NoteDecrease(receivedBps);
            lastDecreaseUs_ = nowUs;
        }
    }
    lastChangeUs_ = nowUs;
    return estimate_;
}

void RateController::Increase(double receivedBps, int64_t nowUs, int64_t rttUs) {
    const int64_t elapsedUs =
        lastChangeUs_ < 0 ? 0 : std::min<int64_t>(nowUs - lastChangeUs_, 1000000);
    const double seconds = double(elapsedUs) / 1e6;
    if (NearConvergence(receivedBps)) {
        // Additive: about one packet per response time.
        const double responseSeconds = double(kResponseBaseUs + rttUs) / 1e6;
        estimate_ += std::max(1000.0, kPacketBits / responseSeconds) * seconds;
    } else {
        estimate_ *= std::pow(kIncreasePerSecond, seconds);
    }
}

bool RateController::NearConvergence(double receivedBps) const {
    if (decreaseMeanKbps_ < 0 || receivedBps <= 0)
        return false;
    const double deviation = std::sqrt(decreaseVarianceKbps_ * decreaseMeanKbps_);
    return std::fabs(receivedBps / 1000.0 - decreaseMeanKbps_) < 3.0 * deviation;
}

void RateController::NoteDecrease(double receivedBps) {
    const double kbps = receivedBps / 1000.0;
    if (decreaseMeanKbps_ < 0) {
        decreaseMeanKbps_ = kbps;
        return;
    }
    // A rate far from the mean means the path changed: start over from it.
    const double deviation = std::sqrt(decreaseVarianceKbps_ * decreaseMeanKbps_);
    if (std::fabs(kbps - decreaseMeanKbps_) >= 3.0 * deviation)
        decreaseMeanKbps_ = -1.0;
    decreaseMeanKbps_ =
        decreaseMeanKbps_ < 0 ? kbps : kMeanWeight * decreaseMeanKbps_ + (1 - kMeanWeight) * kbps;
    // Normalised by the mean, as the variance of a rate grows with the rate.
    const double error = decreaseMeanKbps_ - kbps;
    const double normalised = error * error / std::max(decreaseMeanKbps_, 1.0);
    decreaseVarianceKbps_ =
        std::clamp(kMeanWeight * decreaseVarianceKbps_ + (1 - kMeanWeight) * normalised, 0.4, 2.5);
}

} // namespace velanti::rtc::congestion
