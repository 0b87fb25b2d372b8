// The over-use detector (draft-ietf-rmcat-gcc §5.4): compares the filter's estimate with a
// threshold that follows it, slowly downwards and faster upwards, so that the detector neither
// starves against a concurrent loss-based flow nor fires on noise.
#pragma once

#include <cstdint>

namespace velanti::rtc::congestion {

enum class Usage { Normal, Overuse, Underuse };

class OveruseDetector {
public:
    // nowUs: the arrival time of the group the estimate belongs to.
    Usage Detect(double estimateMs, int64_t nowUs);
    double ThresholdMs() const { return threshold_; }
    // The latest estimate was not below the one before: the queue is still growing, not draining.
    bool Rising() const { return rising_; }

private:
    void AdaptThreshold(double estimateMs, int64_t nowUs);

    double threshold_ = 12.5;
    int64_t lastUpdateUs_ = -1;
    int64_t overuseStartUs_ = -1;
    double previousEstimate_ = 0.0;
    Usage usage_ = Usage::Normal;
    bool rising_ = false;
};

} // namespace velanti::rtc::congestion
