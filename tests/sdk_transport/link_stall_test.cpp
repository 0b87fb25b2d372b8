// The client link against slow and hostile far ends, plain and over TLS, all at once on
// 127.0.0.1: while a far end stalls it, the link's thread waits instead of spinning (its CPU
// time stays under 5 % of the wall time; a loop that read a partial TLS record again and again
// used a whole core), it gives up after its documented time (10 s for a TLS handshake or an
// upgrade answer; an open link stays up through a stall), reports the documented state, and
// starts its next attempt after its pause.
#include "link_harness.h"
#include "stall_scenarios.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct Window {
    milliseconds earliest;
    milliseconds latest;
};

struct StallCase {
    StallScenario scenario;
    // Every state up to and including the next attempt's DEVICE_EVENT_LINK_CONNECTING.
    std::vector<int> states;
    Window givesUp; // the state before the next attempt, from the first attempt's start
    Window retries; // the next attempt's start
};

constexpr int kConnecting = DEVICE_EVENT_LINK_CONNECTING;
constexpr int kUp = DEVICE_EVENT_LINK_UP;
constexpr int kConnectFailed = DEVICE_EVENT_LINK_CONNECT_FAILED;
constexpr int kLost = DEVICE_EVENT_LINK_LOST;

// The link's documented times: 10 s for a TLS handshake or an upgrade answer, a 3 s pause
// before every attempt and another after a refused or failed upgrade. The margins allow for a
// loaded machine.
constexpr Window kUpAtOnce{0ms, 2000ms};
constexpr Window kAnswerTimeout{9500ms, 12000ms};
constexpr Window kRetryAfterStall{kStall + 2800ms, kStall + 6000ms};
constexpr Window kRetryAfterLostAnswer{15500ms, 19000ms};
constexpr Window kRetryAfterFailedHandshake{12500ms, 16000ms};

const StallCase kCases[] = {
    {kStallScenarios[0], {kConnecting, kUp, kConnecting}, kUpAtOnce, kRetryAfterStall},
    {kStallScenarios[1], {kConnecting, kLost, kConnecting}, kAnswerTimeout, kRetryAfterLostAnswer},
    {kStallScenarios[2], {kConnecting, kLost, kConnecting}, kAnswerTimeout, kRetryAfterLostAnswer},
    {kStallScenarios[3], {kConnecting, kUp, kConnecting}, kUpAtOnce, kRetryAfterStall},
    {kStallScenarios[4], {kConnecting, kUp, kConnecting}, kUpAtOnce, kRetryAfterStall},
    {kStallScenarios[5], {kConnecting, kLost, kConnecting}, kAnswerTimeout, kRetryAfterLostAnswer},
    {kStallScenarios[6], {kConnecting, kLost, kConnecting}, kAnswerTimeout, kRetryAfterLostAnswer},
    {kStallScenarios[7], {kConnecting, kLost, kConnecting}, kAnswerTimeout, kRetryAfterLostAnswer},
    {kStallScenarios[8],
     {kConnecting, kConnectFailed, kConnecting},
     kAnswerTimeout,
     kRetryAfterFailedHandshake},
    {kStallScenarios[9], {kConnecting, kUp, kConnecting}, kUpAtOnce, {3000ms, 6500ms}},
    {kStallScenarios[10], {kConnecting, kUp, kConnecting}, kUpAtOnce, {3000ms, 6500ms}},
};
static_assert(std::size(kCases) == std::size(kStallScenarios));

struct StallResult {
    bool serverReady = false;
    bool retried = false;
    std::vector<int> states;
    milliseconds givesUp{-1};
    milliseconds retries{-1};
    double cpuSeconds = -1;
    double wallSeconds = 0;
};

milliseconds Since(Clock::time_point start, Clock::time_point then) {
    return std::chrono::duration_cast<milliseconds>(then - start);
}

StallResult Play(const StallCase& row, const LoopbackCertificate& certificate) {
    StallResult result;
    HostileServer server(row.scenario.tls ? &certificate : nullptr);
    result.serverReady = server.Port() != 0;
    if (!result.serverReady)
        return result;
    std::atomic<bool> stop{false};
    std::thread farEnd([&] {
        if (server.Accept(kAcceptPatience))
            row.scenario.script(server, stop);
    });
    const Clock::time_point start = Clock::now();
    auto link = LinkUnderTest::Client("127.0.0.1", server.Port(), row.scenario.tls ? 1 : 0);
    const double cpuAtStart = link->LoopCpuSeconds();
    result.retried =
        link->WaitFor([&](const LinkRecord& r) { return r.states.size() >= row.states.size(); },
                      row.retries.latest + 2s);
    const double cpuAtEnd = link->LoopCpuSeconds();
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpuAtStart >= 0 && cpuAtEnd >= 0)
        result.cpuSeconds = cpuAtEnd - cpuAtStart;
    const LinkRecord record = link->Snapshot();
    result.states = record.states;
    if (record.states.size() >= row.states.size()) {
        const Clock::time_point first = record.stateTimes[0];
        result.givesUp = Since(first, record.stateTimes[row.states.size() - 2]);
        result.retries = Since(first, record.stateTimes[row.states.size() - 1]);
    }
    link->Stop();
    stop.store(true);
    farEnd.join();
    return result;
}

TEST(LinkStall, SlowAndHostileServersCostNoCpuAndEndInTheDocumentedState) {
    LoopbackCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    setenv("VELANTI_CA_FILE", certificate.Path().c_str(), 1);

    // All at once: the rows spend most of their time waiting out the link's timeouts.
    std::vector<StallResult> results(std::size(kCases));
    std::vector<std::thread> players;
    for (size_t i = 0; i < std::size(kCases); ++i)
        players.emplace_back([&, i] { results[i] = Play(kCases[i], certificate); });
    for (std::thread& player : players)
        player.join();
    unsetenv("VELANTI_CA_FILE");

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const StallCase& row = kCases[i];
        const StallResult& result = results[i];
        SCOPED_TRACE(row.scenario.name);
        ASSERT_TRUE(result.serverReady);
        EXPECT_TRUE(result.retried);
        // The first states only: further attempts may have begun by the time of the snapshot.
        const std::vector<int> first(
            result.states.begin(),
            result.states.begin() +
                static_cast<long>(std::min(result.states.size(), row.states.size())));
        EXPECT_EQ(first, row.states);
        EXPECT_GE(result.givesUp.count(), row.givesUp.earliest.count());
        EXPECT_LE(result.givesUp.count(), row.givesUp.latest.count());
        EXPECT_GE(result.retries.count(), row.retries.earliest.count());
        EXPECT_LE(result.retries.count(), row.retries.latest.count());
        ASSERT_GE(result.cpuSeconds, 0.0);
        EXPECT_LT(result.cpuSeconds, 0.05 * result.wallSeconds)
            << result.cpuSeconds << " s of CPU in " << result.wallSeconds << " s";
    }
}

} // namespace
} // namespace velanti::test
