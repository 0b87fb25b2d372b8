#include "key_frame_limiter.h"

namespace velanti::rtc {

KeyFrameLimiter::Decision KeyFrameLimiter::Ask(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (waiting_)
        return {Action::Covered};
    if (!sentBefore_ || now - lastSent_ >= gap_) {
        sentBefore_ = true;
        lastSent_ = now;
        return {Action::SendNow};
    }
    waiting_ = true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(lastSent_ + gap_ - now);
    return {Action::SendLater, left};
}

void KeyFrameLimiter::DeliveredLater(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    waiting_ = false;
    sentBefore_ = true;
    lastSent_ = now;
}

} // namespace velanti::rtc
