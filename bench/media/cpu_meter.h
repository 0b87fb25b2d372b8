// Process CPU time against wall time over a measured interval.
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace media_bench {

class CpuMeter {
public:
    CpuMeter() { reset(); }
    void reset() {
        wall_ = std::chrono::steady_clock::now();
        cpu_ = cpuSeconds();
    }
    // CPU seconds used per wall second since reset, as a percentage of one core.
    double percentOfOneCore() const {
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        return wall > 0 ? 100.0 * (cpuSeconds() - cpu_) / wall : 0;
    }
    double wallSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    }

private:
    static double cpuSeconds() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    std::chrono::steady_clock::time_point wall_;
    double cpu_ = 0;
};

} // namespace media_bench
