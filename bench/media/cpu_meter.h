// Process CPU time against wall time over a measured interval.
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace pullway::bench {

class CpuMeter {
public:
    CpuMeter() { Reset(); }
    void Reset() {
        wall_ = std::chrono::steady_clock::now();
        cpu_ = CpuSeconds();
    }
    // CPU seconds used per wall second since reset, as a percentage of one core.
    double PercentOfOneCore() const {
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        return wall > 0 ? 100.0 * (CpuSeconds() - cpu_) / wall : 0;
    }
    double WallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    }

private:
    static double CpuSeconds() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    std::chrono::steady_clock::time_point wall_;
    double cpu_ = 0;
};

} // namespace pullway::bench
