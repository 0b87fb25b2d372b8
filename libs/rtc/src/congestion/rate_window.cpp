#include "rate_window.h"

#include <algorithm>

namespace velanti::rtc::congestion {

void RateWindow::Add(int64_t atUs, uint32_t size) {
    entries_.push_back({atUs, size});
    bytes_ += size;
    latestUs_ = std::max(latestUs_, atUs);
    while (!entries_.empty() && latestUs_ - entries_.front().atUs > kSpanUs) {
        bytes_ -= entries_.front().size;
        entries_.pop_front();
    }
    if (entries_.size() < 2)
        return;
    const int64_t span = latestUs_ - entries_.front().atUs;
    if (bps_ == 0 && span < kSpanUs * 9 / 10)
        return;
    bps_ = double(bytes_) * 8.0 * 1e6 / double(std::max<int64_t>(span, 1));
}

} // namespace velanti::rtc::congestion
