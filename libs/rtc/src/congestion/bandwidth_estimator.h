// The sender's bandwidth estimate, after draft-ietf-rmcat-gcc: a delay-based controller fed by
// transport-wide feedback (per-packet send and arrival times) and a loss-based controller fed by
// the loss fraction that feedback reports; the target is the smaller of the two.
//
// An application often sends less than the target (a still picture, an encoder that cannot fill
// its rate). While it does (application-limited: sending under kAppLimitedShare of the target),
// what the receiver gets says nothing about the path, so it neither pulls the target down nor
// lets it climb: the target may not rise above kMaxAheadOfReceived times the received rate, nor
// fall because of it. Only while the sender uses the target does a receiver getting much less
// than that bound it from above.
//
// Pure computation, no threads and no clock: the caller passes times in. Not thread-safe; the
// owner serialises calls.
#pragma once

#include "arrival_filter.h"
#include "loss_controller.h"
#include "overuse_detector.h"
#include "packet_result.h"
#include "rate_controller.h"
#include "rate_window.h"

#include <cstdint>
#include <span>

namespace velanti::rtc::congestion {

class BandwidthEstimator {
public:
    struct Limits {
        double minBps = 50'000;
        double maxBps = 20'000'000;
        // Where both controllers start once the first estimate is formed; 0: what the sender sent
        // over that first half second, which is the rate its encoder was set up with.
        double startBps = 0;
    };

    BandwidthEstimator() : BandwidthEstimator(Limits{}) {}
    explicit BandwidthEstimator(const Limits& limits);

    // One feedback report: its packets in transport sequence order. nowUs: the sender's clock.
    void OnFeedback(std::span<const PacketResult> packets, int64_t nowUs);
    void OnRoundTripTime(int64_t rttUs) { rttUs_ = rttUs; }

    // The target send rate; meaningful once HasEstimate().
    double TargetBps() const;
    // The receiver's rate has been measured, so the target rests on what the path carried.
    bool HasEstimate() const { return started_; }
    // What the receiver got over the last half second (0 until a half second was seen).
    double ReceivedBps() const { return received_.Bps(); }
    // What the sender sent over the last half second of feedback, lost packets included.
    double SentBps() const { return sent_.Bps(); }
    // The sender uses well under the target, so the received rate says nothing about the path.
    bool AppLimited() const;
    // The loss fraction of the last complete reporting interval.
    double LossFraction() const { return lastLoss_; }
    Usage CurrentUsage() const { return usage_; }
    RateController::State DelayState() const { return rate_.CurrentState(); }

    static constexpr double kAppLimitedShare = 0.75;
    static constexpr double kMaxAheadOfReceived = 1.5;

private:
    void CountLoss(const PacketResult& packet, int64_t nowUs);
    void StartAtTheSendingRate();
    void StartLossIntervalAfterDecrease(int64_t nowUs);
    // The received-rate bound on a controller's estimate, which was `before` this feedback.
    double Bounded(double before, double after, bool appLimited) const;

    Limits limits_;
    ArrivalFilter filter_;
    OveruseDetector detector_;
    RateController rate_;
    LossController loss_;
    Usage usage_ = Usage::Normal;
    int samples_ = 0;
    int64_t rttUs_ = 100000;

    RateWindow received_;
    RateWindow sent_;
    bool started_ = false;

    int64_t latestSendUs_ = INT64_MIN;
    int64_t lossCountedFromUs_ = INT64_MIN; // loss counts for packets sent after this
    int64_t lossIntervalStartUs_ = -1;
    uint32_t intervalPackets_ = 0;
    uint32_t intervalLost_ = 0;
    double lastLoss_ = 0.0;
};

} // namespace velanti::rtc::congestion
