// When a new target is worth telling the application: an encoder reconfigured on every small
// wobble of the estimate would spend its time restarting rate control. A target is reported the
// first time there is one, then only when it moved by at least kMinChange from the last one
// reported, and never sooner than kMinGap after it.
#pragma once

#include <cstdint>

namespace velanti::rtc::congestion {

class TargetReports {
public:
    static constexpr double kMinChange = 0.08;
    static constexpr int64_t kMinGapUs = 250000;

    // True when `bps` should be reported now; it then counts as reported.
    bool ShouldReport(double bps, int64_t nowUs);
    double LastReportedBps() const { return lastBps_; }

private:
    double lastBps_ = 0.0;
    int64_t lastUs_ = 0;
};

} // namespace velanti::rtc::congestion
