// Diagnostic lines on standard error for input the library drops (frames that do not match
// their codec, frames too large). A peer or an application that keeps sending such input must
// not flood the log: each line is written at most once per interval, with the number of
// occurrences it stands for.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace velanti::rtc {

class RateLimitedLog {
public:
    explicit RateLimitedLog(std::chrono::seconds interval = std::chrono::seconds(10))
        : interval_(interval) {}

    // printf-style; any thread.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::mutex mutex_;
    const std::chrono::seconds interval_;
    bool wroteBefore_ = false;
    std::chrono::steady_clock::time_point lastWritten_{};
    uint64_t suppressed_ = 0;
};

} // namespace velanti::rtc
