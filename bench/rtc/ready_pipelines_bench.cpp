// What a ready engine costs and saves: resident memory, descriptors and threads per engine kept
// ready, and the time rtcCreatePeerConnection takes with a ready engine against making one
// (median of many, the two interleaved). Scenario benchmark, not a test; loopback only.
//   ready_pipelines_bench [pool=8] [connections=40]
#include "library.h"
#include "process_counts.h"

#include <velanti/core_rtc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using velanti::testing::OpenDescriptors;
using velanti::testing::ResidentKiB;
using velanti::testing::ThreadCount;

using Clock = std::chrono::steady_clock;
using velanti::rtc::Library;

int OnState(void*, int) {
    return 0;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Footprint {
    long residentKiB;
    size_t descriptors;
    size_t threads;
};

Footprint Measure() {
    return {ResidentKiB(), OpenDescriptors(), ThreadCount()};
}

// Creates and frees connections one at a time; with `ready`, each waits for a ready engine first.
double CreateMedianMs(const CoreRtcTable& rtc, int connections, bool ready) {
    std::vector<uint8_t> config(VELANTI_RTC_CONFIG_SIZE, 0);
    config[VELANTI_RTC_CONFIG_POLICY] = 2;
    std::vector<double> times;
    for (int i = 0; i < connections; ++i) {
        if (ready && !Library::Instance().Pipelines().WaitReady(1, std::chrono::seconds(10)))
            continue;
        RtcHandle connection = nullptr;
        const auto start = Clock::now();
        if (rtc.rtcCreatePeerConnection(&connection, config.data(), OnState, nullptr) != 0)
            continue;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        rtc.rtcFreePeerConnection(&connection);
    }
    return Median(times);
}

} // namespace

int main(int argc, char** argv) {
    const int pool = argc > 1 ? std::atoi(argv[1]) : 8;
    const int connections = argc > 2 ? std::atoi(argv[2]) : 40;
    if (pool < 1 || pool > 8 || connections < 1) {
        std::fprintf(stderr, "usage: ready_pipelines_bench [pool 1..8] [connections > 0]\n");
        return 2;
    }
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
    const CoreRtcTable& rtc = *VelantiRtc_GetOperationTable();

    // Plugins, certificate and the first connection's one-off costs before anything is counted.
    setenv("VELANTI_RTC_READY_PIPELINES", "0", 1);
    rtc.rtcInitialize();
    CreateMedianMs(rtc, 3, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Footprint none = Measure();
    const double makeMs = CreateMedianMs(rtc, connections, false);
    rtc.rtcShutdown();

    const std::string size = std::to_string(pool);
    setenv("VELANTI_RTC_READY_PIPELINES", size.c_str(), 1);
    rtc.rtcInitialize();
    Library::Instance().Pipelines().WaitReady(size_t(pool), std::chrono::seconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Footprint full = Measure();
    const double readyMs = CreateMedianMs(rtc, connections, true);
    rtc.rtcShutdown();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Footprint after = Measure();

    std::printf("per ready engine (%d kept): %.0f KiB resident, %.1f descriptors, %.1f threads\n",
                pool, double(full.residentKiB - none.residentKiB) / pool,
                double(full.descriptors - none.descriptors) / pool,
                double(full.threads - none.threads) / pool);
    std::printf("after shutdown: %+ld KiB, %+ld descriptors, %+ld threads against none kept\n",
                after.residentKiB - none.residentKiB,
                long(after.descriptors) - long(none.descriptors),
                long(after.threads) - long(none.threads));
    std::printf("rtcCreatePeerConnection, median of %d: %.2f ms making the engine, %.2f ms with a "
                "ready one\n",
                connections, makeMs, readyMs);
    return 0;
}
