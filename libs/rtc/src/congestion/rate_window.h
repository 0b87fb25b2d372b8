// The rate of packets over the last half second of their own timestamps (send or arrival times,
// one clock per window). Timestamps come in transport sequence order, which reordering may break:
// the window ends at the latest one seen.
#pragma once

#include <cstdint>
#include <deque>

namespace velanti::rtc::congestion {

class RateWindow {
public:
    static constexpr int64_t kSpanUs = 500000;

    void Add(int64_t atUs, uint32_t size);
    // 0 until the window has filled once: a rate over a few packets of a burst means nothing.
    double Bps() const { return bps_; }

private:
    struct Entry {
        int64_t atUs;
        uint32_t size;
    };
    std::deque<Entry> entries_;
    int64_t latestUs_ = INT64_MIN;
    uint64_t bytes_ = 0;
    double bps_ = 0.0;
};

} // namespace velanti::rtc::congestion
