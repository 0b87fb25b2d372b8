#include "loss_controller.h"

namespace velanti::rtc::congestion {

namespace {

constexpr double kIncrease = 1.05;

} // namespace

double LossController::Update(double lossFraction) {
    if (lossFraction > kHighLoss)
        estimate_ *= 1.0 - 0.5 * lossFraction;
    else if (lossFraction < kLowLoss)
        estimate_ *= kIncrease;
    return estimate_;
}

} // namespace velanti::rtc::congestion
