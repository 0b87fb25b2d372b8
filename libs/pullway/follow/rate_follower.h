// One video encoder's rate under the bandwidth targets of the peers it serves
// (DEVICE_EVENT_TARGET_BITRATE). One encoder serves every peer, so it follows the lowest target of
// the peers that reported one, never above the rate the encoder was started with (its ceiling: the
// targets lower the rate, they never raise it past what the operator chose) and never below
// kMinKbps. A change smaller than kMinChange of the current rate is not worth reconfiguring the
// encoder for. velanti-device's encoders and the desktop program's camera follow it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace pullway {

class RateFollower {
public:
    static constexpr uint32_t kMinKbps = 50;
    static constexpr double kMinChange = 0.05;

    explicit RateFollower(uint32_t ceilingKbps) : ceiling_(ceilingKbps), current_(ceilingKbps) {}

    // Any thread. Each returns the encoder's new rate in kbit/s, or 0 when it stays.
    uint32_t OnTarget(const std::string& peer, uint32_t bps);
    uint32_t OnPeerGone(const std::string& peer);
    uint32_t CurrentKbps();

private:
    uint32_t Settle();

    std::mutex mutex_;
    const uint32_t ceiling_;
    uint32_t current_;
    std::map<std::string, uint32_t> targetsKbps_;
};

} // namespace pullway
