#include "arrival_filter.h"

#include <algorithm>
#include <cmath>

namespace velanti::rtc::congestion {

namespace {

// §5.3: q = 10^-3; chi between 0.1 and 0.001 weighs new noise samples.
constexpr double kProcessNoise = 1e-3;
constexpr double kChi = 0.01;
// An outlier counts at most this many standard deviations in the noise estimate (§5.3).
constexpr double kOutlierDeviations = 3.0;

} // namespace

std::optional<ArrivalFilter::Sample> ArrivalFilter::Add(const PacketResult& packet, bool stable) {
    if (packet.Lost())
        return std::nullopt;
    if (!current_.valid) {
        current_ = {packet.sendUs, packet.sendUs, packet.arrivalUs, true};
        return std::nullopt;
    }
    // A packet sent before the current group started arrived out of order: it says nothing new.
    if (packet.sendUs < current_.firstSendUs)
        return std::nullopt;
    // §5.2: a video frame leaves as a burst of packets; one delay sample per burst.
    const bool sameBurst = packet.sendUs - current_.firstSendUs <= kBurstUs;
    if (sameBurst) {
        current_.lastSendUs = std::max(current_.lastSendUs, packet.sendUs);
        current_.lastArrivalUs = std::max(current_.lastArrivalUs, packet.arrivalUs);
        return std::nullopt;
    }
    std::optional<Sample> sample;
    if (previous_.valid) {
        const double sendDeltaMs = double(current_.lastSendUs - previous_.lastSendUs) / 1000.0;
        const double arrivalDeltaMs =
            double(current_.lastArrivalUs - previous_.lastArrivalUs) / 1000.0;
        const double variation = arrivalDeltaMs - sendDeltaMs;
        sample =
            Sample{Update(variation, sendDeltaMs, stable), current_.lastArrivalUs, arrivalDeltaMs};
    }
    previous_ = current_;
    current_ = {packet.sendUs, packet.sendUs, packet.arrivalUs, true};
    return sample;
}

double ArrivalFilter::Update(double variationMs, double groupDeltaMs, bool stable) {
    const double z = variationMs - estimate_;
    // alpha = (1 − chi)^(30 / (1000 · f_max)); the group rate stands in for the frame rate.
    const double groupRate = groupDeltaMs > 0.0 ? std::min(1000.0 / groupDeltaMs, 60.0) : 30.0;
    const double alpha = std::pow(1.0 - kChi, 30.0 / groupRate);
    const double bound = kOutlierDeviations * std::sqrt(noiseVariance_);
    const double clipped = std::clamp(z, -bound, bound);
    if (stable)
        noiseVariance_ = std::max(alpha * noiseVariance_ + (1.0 - alpha) * clipped * clipped, 1.0);
    const double predicted = errorVariance_ + kProcessNoise;
    const double gain = predicted / (noiseVariance_ + predicted);
    estimate_ += z * gain;
    errorVariance_ = (1.0 - gain) * predicted;
    return estimate_;
}

} // namespace velanti::rtc::congestion
