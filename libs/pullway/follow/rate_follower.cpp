#include "rate_follower.h"

#include <algorithm>
#include <cmath>

namespace pullway {

uint32_t RateFollower::OnTarget(const std::string& peer, uint32_t bps) {
    std::lock_guard lock(mutex_);
    targetsKbps_[peer] = bps / 1000;
    return Settle();
}

uint32_t RateFollower::OnPeerGone(const std::string& peer) {
    std::lock_guard lock(mutex_);
    if (targetsKbps_.erase(peer) == 0)
        return 0;
    return Settle();
}

uint32_t RateFollower::CurrentKbps() {
    std::lock_guard lock(mutex_);
    return current_;
}

uint32_t RateFollower::Settle() {
    uint32_t wanted = ceiling_;
    for (const auto& [peer, kbps] : targetsKbps_)
        wanted = std::min(wanted, kbps);
    wanted = std::clamp(wanted, std::min(kMinKbps, ceiling_), ceiling_);
    const double change = std::fabs(double(wanted) - double(current_));
    // Back to the ceiling always counts: the last peer that held the rate down has gone.
    if (wanted == current_ || (change < kMinChange * double(current_) && wanted != ceiling_))
        return 0;
    current_ = wanted;
    return wanted;
}

} // namespace pullway
