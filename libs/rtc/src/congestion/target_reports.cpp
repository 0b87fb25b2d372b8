#include "target_reports.h"

#include <cmath>

namespace velanti::rtc::congestion {

bool TargetReports::ShouldReport(double bps, int64_t nowUs) {
    if (bps <= 0)
        return false;
    if (lastBps_ > 0) {
        if (nowUs - lastUs_ < kMinGapUs)
            return false;
        if (std::fabs(bps - lastBps_) < kMinChange * lastBps_)
            return false;
    }
    lastBps_ = bps;
    lastUs_ = nowUs;
    return true;
}

} // namespace velanti::rtc::congestion
