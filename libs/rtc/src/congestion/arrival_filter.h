// The arrival-time filter of the delay-based controller (draft-ietf-rmcat-gcc §5.3): packets sent
// within a short burst form a group; for consecutive groups the delay variation
// d = (arrival difference) − (send difference) is smoothed by a scalar Kalman filter into m, an
// estimate of how fast the bottleneck's queue grows (positive) or drains (negative).
#pragma once

#include "packet_result.h"

#include <cstdint>
#include <optional>

namespace velanti::rtc::congestion {

class ArrivalFilter {
public:
    // Packets sent within this span of the group's first packet belong to the group.
    static constexpr int64_t kBurstUs = 5000;

    struct Sample {
        double estimateMs;   // m(i)
        int64_t arrivalUs;   // arrival time of the group that completed
        double groupDeltaMs; // arrival difference of the two groups
    };

    // Packets in send order; lost ones are skipped. Returns a sample each time a group completes
    // and a previous group exists. stable: the detector sees normal usage, so the deviation
    // from the estimate is noise and updates the noise variance; during over- or under-use it is
    // the signal, and counting it as noise would blind the filter to the queue draining.
    std::optional<Sample> Add(const PacketResult& packet, bool stable);

    double EstimateMs() const { return estimate_; }

private:
    struct Group {
        int64_t firstSendUs = 0;
        int64_t lastSendUs = 0;
        int64_t lastArrivalUs = 0;
        bool valid = false;
    };
    double Update(double variationMs, double groupDeltaMs, bool stable);

    Group current_;
    Group previous_;
    double estimate_ = 0.0;      // m_hat
    double errorVariance_ = 0.1; // e
    double noiseVariance_ = 1.0; // var_v_hat
};

} // namespace velanti::rtc::congestion
