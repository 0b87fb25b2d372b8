#include "bandwidth_estimator.h"

#include <algorithm>

namespace velanti::rtc::congestion {

namespace {

// Where the controllers stand until the first estimate replaces it.
constexpr double kProvisionalStartBps = 2'500'000;
// The loss controller acts once per interval, as it would on RTCP receiver reports (§6), and
// only on enough packets for a fraction to mean something.
constexpr int64_t kLossIntervalUs = 1000000;
constexpr uint32_t kMinLossPackets = 20;
// The filter's estimate is a per-group gradient of a few milliseconds at most; the detector sees
// it weighted by the number of groups behind it (up to this many), so that its threshold range
// (6 to 600 ms, starting at 12.5) separates a steadily growing queue from noise, and a young
// estimate, resting on a few groups, counts for less.
constexpr int kMaxSampleWeight = 60;

} // namespace

BandwidthEstimator::BandwidthEstimator(const Limits& limits)
    : limits_(limits), rate_(limits.startBps > 0 ? limits.startBps : kProvisionalStartBps),
      loss_(limits.startBps > 0 ? limits.startBps : kProvisionalStartBps) {}

void BandwidthEstimator::OnFeedback(std::span<const PacketResult> packets, int64_t nowUs) {
    for (const PacketResult& packet : packets) {
        latestSendUs_ = std::max(latestSendUs_, packet.sendUs);
        CountLoss(packet, nowUs);
        sent_.Add(packet.sendUs, packet.size);
        if (packet.Lost())
            continue;
        received_.Add(packet.arrivalUs, packet.size);
        if (auto sample = filter_.Add(packet, usage_ == Usage::Normal)) {
            samples_ = std::min(samples_ + 1, kMaxSampleWeight);
            usage_ = detector_.Detect(double(samples_) * sample->estimateMs, sample->arrivalUs);
        }
    }
    if (!started_ && received_.Bps() > 0)
        StartAtTheSendingRate();
    // Judged on the target this feedback found, before the controllers move it.
    const bool appLimited = AppLimited();
    const double delayBefore = rate_.EstimateBps();
    rate_.Update(usage_, detector_.Rising(), received_.Bps(), nowUs, rttUs_);
    if (rate_.CurrentState() == RateController::State::Decrease &&
        rate_.EstimateBps() < delayBefore)
        StartLossIntervalAfterDecrease(nowUs);
    rate_.Reset(Bounded(delayBefore, rate_.EstimateBps(), appLimited));
    // With little loss the loss-based controller has no objection: it follows the delay-based
    // estimate up rather than gating every increase at its own 5 % a second.
    const double lossBefore = loss_.EstimateBps();
    if (lastLoss_ < LossController::kLowLoss)
        loss_.Reset(std::max(loss_.EstimateBps(), rate_.EstimateBps()));
    loss_.Reset(Bounded(lossBefore, loss_.EstimateBps(), appLimited));
}

// The packets sent before a controller decreased were sent at the old rate: their loss is what
// the decrease answered, and counting it again in the next interval would cut the new rate for it
// (a 1.5 Mbit/s start into a 300 kbit/s bucket loses most of its first second's packets, whose
// reports trickle in over the next one). The next interval counts only packets sent afterwards.
void BandwidthEstimator::StartLossIntervalAfterDecrease(int64_t nowUs) {
    lossCountedFromUs_ = latestSendUs_;
    lossIntervalStartUs_ = nowUs;
    intervalPackets_ = 0;
    intervalLost_ = 0;
}

void BandwidthEstimator::StartAtTheSendingRate() {
    started_ = true;
    if (limits_.startBps > 0 || sent_.Bps() <= 0)
        return;
    const double start = std::clamp(sent_.Bps(), limits_.minBps, limits_.maxBps);
    rate_.Reset(start);
    loss_.Reset(start);
}

bool BandwidthEstimator::AppLimited() const {
    return started_ && sent_.Bps() < kAppLimitedShare * TargetBps();
}

double BandwidthEstimator::Bounded(double before, double after, bool appLimited) const {
    if (received_.Bps() <= 0)
        return after;
    const double bound = kMaxAheadOfReceived * received_.Bps();
    // Application-limited: no climbing past the bound on the strength of a path nobody used,
    // and no falling because the application chose to send little.
    if (appLimited)
        return after <= before ? after : std::min(after, std::max(before, bound));
    return std::min(after, bound);
}

void BandwidthEstimator::CountLoss(const PacketResult& packet, int64_t nowUs) {
    if (lossIntervalStartUs_ < 0)
        lossIntervalStartUs_ = nowUs;
    if (packet.sendUs <= lossCountedFromUs_)
        return;
    ++intervalPackets_;
    if (packet.Lost())
        ++intervalLost_;
    if (nowUs - lossIntervalStartUs_ < kLossIntervalUs || intervalPackets_ < kMinLossPackets)
        return;
    lastLoss_ = double(intervalLost_) / double(intervalPackets_);
    const double before = loss_.EstimateBps();
    loss_.Update(lastLoss_);
    if (loss_.EstimateBps() < before) {
        StartLossIntervalAfterDecrease(nowUs);
        return;
    }
    lossIntervalStartUs_ = nowUs;
    intervalPackets_ = 0;
    intervalLost_ = 0;
}

double BandwidthEstimator::TargetBps() const {
    return std::clamp(std::min(rate_.EstimateBps(), loss_.EstimateBps()), limits_.minBps,
                      limits_.maxBps);
}

} // namespace velanti::rtc::congestion
