// CPU seconds per wall second of a client link's thread while each slow or hostile far end
// stalls it (the scenarios of the link stall tests, one after another on 127.0.0.1). A link that
// waits on its socket shows about 0; one that reads a partial TLS record again and again shows
// the share of a core it could get.
// Each is measured from half a second after the link starts.
//   sdk_link_stall_bench [seconds per scenario, default 3]
#include "link_harness.h"
#include "stall_scenarios.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace velanti::test;

namespace {

constexpr std::chrono::milliseconds kSettle{500};

struct Measure {
    double cpuSeconds = -1;
    double wallSeconds = 0;
};

Measure Stall(const StallScenario& scenario, const LoopbackCertificate& certificate,
              std::chrono::milliseconds window) {
    Measure measure;
    HostileServer server(scenario.tls ? &certificate : nullptr);
    if (server.Port() == 0)
        return measure;
    std::atomic<bool> stop{false};
    std::thread farEnd([&] {
        if (server.Accept(kAcceptPatience))
            scenario.script(server, stop);
    });
    auto link = LinkUnderTest::Client("127.0.0.1", server.Port(), scenario.tls ? 1 : 0);
    // The stall begins once the link has connected (and loaded its trust store, once).
    std::this_thread::sleep_for(kSettle);
    const Clock::time_point start = Clock::now();
    const double cpuAtStart = link->LoopCpuSeconds();
    std::this_thread::sleep_for(window);
    const double cpuAtEnd = link->LoopCpuSeconds();
    measure.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpuAtStart >= 0 && cpuAtEnd >= 0)
        measure.cpuSeconds = cpuAtEnd - cpuAtStart;
    link->Stop();
    stop.store(true);
    farEnd.join();
    return measure;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds per scenario]\n", argv[0]);
        return 2;
    }
    LoopbackCertificate certificate;
    if (!certificate.Valid()) {
        std::fprintf(stderr, "no test certificate could be made\n");
        return 1;
    }
    setenv("VELANTI_CA_FILE", certificate.Path().c_str(), 1);
    std::printf("%-42s %8s %8s %14s\n", "scenario", "cpu s", "wall s", "cpu s/wall s");
    int failed = 0;
    for (const StallScenario& scenario : kStallScenarios) {
        const Measure measure = Stall(scenario, certificate, std::chrono::seconds(seconds));
        if (measure.cpuSeconds < 0) {
            std::printf("%-42s %8s\n", scenario.name, "failed");
            ++failed;
            continue;
        }
        std::printf("%-42s %8.3f %8.2f %14.4f\n", scenario.name, measure.cpuSeconds,
                    measure.wallSeconds, measure.cpuSeconds / measure.wallSeconds);
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}
