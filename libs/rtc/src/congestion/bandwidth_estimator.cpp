#include "bandwidth_estimator.h"

#include <algorithm>

namespace velanti::rtc::congestion {

namespace {

constexpr int64_t kReceivedWindowUs = 500000;
// The loss controller acts once per interval, as it would on RTCP receiver reports (§6), and
// only on enough packets for a fraction to mean something.
constexpr int64_t kLossIntervalUs = 1000000;
constexpr uint32_t kMinLossPackets = 20;
// Both controllers stay within this factor of what the receiver got, so an application that
// sends less than the target does not let the estimate run away.
constexpr double kMaxAheadOfReceived = 1.5;
// The filter's estimate is a per-group gradient of a few milliseconds at most; the detector sees
// it weighted by the number of groups behind it (up to this many), so that its threshold range
// (6 to 600 ms, starting at 12.5) separates a steadily growing queue from noise, and a young
// estimate, resting on a few groups, counts for less.
constexpr int kMaxSampleWeight = 60;

} // namespace

BandwidthEstimator::BandwidthEstimator(const Limits& limits)
    : limits_(limits), rate_(limits.startBps), loss_(limits.startBps) {}

void BandwidthEstimator::OnFeedback(std::span<const PacketResult> packets, int64_t nowUs) {
    for (const PacketResult& packet : packets) {
        CountLoss(packet, nowUs);
        if (packet.Lost())
            continue;
        MeasureReceived(packet);
        if (auto sample = filter_.Add(packet, usage_ == Usage::Normal)) {
            samples_ = std::min(samples_ + 1, kMaxSampleWeight);
            usage_ = detector_.Detect(double(samples_) * sample->estimateMs, sample->arrivalUs);
        }
    }
    rate_.Update(usage_, receivedBps_, nowUs, rttUs_);
    // With little loss the loss-based controller has no objection: it follows the delay-based
    // estimate up rather than gating every increase at its own 5 % a second.
    if (lastLoss_ < LossController::kLowLoss)
        loss_.Reset(std::max(loss_.EstimateBps(), rate_.EstimateBps()));
    if (receivedBps_ > 0)
        loss_.Reset(std::min(loss_.EstimateBps(), kMaxAheadOfReceived * receivedBps_));
}

void BandwidthEstimator::MeasureReceived(const PacketResult& packet) {
    window_.push_back({packet.arrivalUs, packet.size});
    // Arrivals are in sequence order, which reordering may break: the window ends at the latest.
    const int64_t latest = std::max(window_.back().atUs, window_.front().atUs);
    while (!window_.empty() && latest - window_.front().atUs > kReceivedWindowUs)
        window_.pop_front();
    if (window_.size() < 2)
        return;
    const int64_t span = latest - window_.front().atUs;
    // Not before the window has filled once: a rate over a few packets of a burst means nothing.
    if (receivedBps_ == 0 && span < kReceivedWindowUs * 9 / 10)
        return;
    uint64_t bytes = 0;
    for (const Arrival& arrival : window_)
        bytes += arrival.size;
    receivedBps_ = double(bytes) * 8.0 * 1e6 / double(std::max<int64_t>(span, 1));
}

void BandwidthEstimator::CountLoss(const PacketResult& packet, int64_t nowUs) {
    if (lossIntervalStartUs_ < 0)
        lossIntervalStartUs_ = nowUs;
    ++intervalPackets_;
    if (packet.Lost())
        ++intervalLost_;
    if (nowUs - lossIntervalStartUs_ < kLossIntervalUs || intervalPackets_ < kMinLossPackets)
        return;
    lastLoss_ = double(intervalLost_) / double(intervalPackets_);
    loss_.Update(lastLoss_);
    lossIntervalStartUs_ = nowUs;
    intervalPackets_ = 0;
    intervalLost_ = 0;
}

double BandwidthEstimator::TargetBps() const {
    return std::clamp(std::min(rate_.EstimateBps(), loss_.EstimateBps()), limits_.minBps,
                      limits_.maxBps);
}

} // namespace velanti::rtc::congestion
