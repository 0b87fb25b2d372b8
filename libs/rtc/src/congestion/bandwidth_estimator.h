// The sender's bandwidth estimate, after draft-ietf-rmcat-gcc: a delay-based controller fed by
// transport-wide feedback (per-packet send and arrival times) and a loss-based controller fed by
// the loss fraction that feedback reports; the target is the smaller of the two.
//
// Pure computation, no threads and no clock: the caller passes times in. Not thread-safe; the
// owner serialises calls.
#pragma once

#include "arrival_filter.h"
#include "loss_controller.h"
#include "overuse_detector.h"
#include "packet_result.h"
#include "rate_controller.h"

#include <cstdint>
#include <deque>
#include <span>

namespace velanti::rtc::congestion {

class BandwidthEstimator {
public:
    struct Limits {
        double minBps = 50'000;
        double maxBps = 20'000'000;
        // Where both controllers start; the rate the receiver gets bounds it as soon as known.
        double startBps = 2'500'000;
    };

    BandwidthEstimator() : BandwidthEstimator(Limits{}) {}
    explicit BandwidthEstimator(const Limits& limits);

    // One feedback report: its packets in transport sequence order. nowUs: the sender's clock.
    void OnFeedback(std::span<const PacketResult> packets, int64_t nowUs);
    void OnRoundTripTime(int64_t rttUs) { rttUs_ = rttUs; }

    // The target send rate; meaningful once HasEstimate().
    double TargetBps() const;
    // The receiver's rate has been measured, so the target rests on what the path carried.
    bool HasEstimate() const { return receivedBps_ > 0; }
    // What the receiver got over the last half second (0 until a half second was seen).
    double ReceivedBps() const { return receivedBps_; }
    // The loss fraction of the last complete reporting interval.
    double LossFraction() const { return lastLoss_; }
    Usage CurrentUsage() const { return usage_; }
    RateController::State DelayState() const { return rate_.CurrentState(); }

private:
    void MeasureReceived(const PacketResult& packet);
    void CountLoss(const PacketResult& packet, int64_t nowUs);

    Limits limits_;
    ArrivalFilter filter_;
    OveruseDetector detector_;
    RateController rate_;
    LossController loss_;
    Usage usage_ = Usage::Normal;
    int samples_ = 0;
    int64_t rttUs_ = 100000;

    struct Arrival {
        int64_t atUs;
        uint32_t size;
    };
    std::deque<Arrival> window_;
    double receivedBps_ = 0.0;

    int64_t lossIntervalStartUs_ = -1;
    uint32_t intervalPackets_ = 0;
    uint32_t intervalLost_ = 0;
    double lastLoss_ = 0.0;
};

} // namespace velanti::rtc::congestion
