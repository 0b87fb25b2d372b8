#include "rate_limited_log.h"

#include <cstdarg>
#include <cstdio>

namespace velanti::rtc {

void RateLimitedLog::Write(const char* format, ...) {
    const auto now = std::chrono::steady_clock::now();
    uint64_t suppressed = 0;
    {
        std::lock_guard lock(mutex_);
        if (wroteBefore_ && now - lastWritten_ < interval_) {
            ++suppressed_;
            return;
        }
        wroteBefore_ = true;
        lastWritten_ = now;
        suppressed = suppressed_;
        suppressed_ = 0;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (suppressed > 0)
        std::fprintf(stderr, "velanti-rtc: %s (and %llu more like it)\n", line,
                     static_cast<unsigned long long>(suppressed));
    else
        std::fprintf(stderr, "velanti-rtc: %s\n", line);
}

} // namespace velanti::rtc
