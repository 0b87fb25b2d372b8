// What one Redis connection reports to /metrics: how long commands take to be answered (a
// histogram with fixed bounds, as Prometheus reads one), and how often Redis went away and came
// back. Updated and read on the I/O thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace velanti::platform {

struct RedisStats {
    // Upper bounds in seconds: a healthy local Redis answers within a millisecond; the command
    // deadline is a second.
    static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                       0.05,   0.1,   0.25,   0.5,   1,    2.5};

    std::array<std::uint64_t, kBounds.size()> buckets{}; // not cumulative; the text adds them
    std::uint64_t count = 0;                             // answered commands, +Inf included
    double sumSeconds = 0;
    std::uint64_t connects = 0; // times the connection came up (the first included)
    std::uint64_t losses = 0;   // times an open connection was lost
    bool connected = false;

    void Observe(std::chrono::steady_clock::duration took) {
        const double s = std::chrono::duration<double>(took).count();
        ++count;
        sumSeconds += s;
        for (std::size_t i = 0; i < kBounds.size(); ++i)
            if (s <= kBounds[i]) {
                ++buckets[i];
                return;
            }
    }
};

} // namespace velanti::platform
