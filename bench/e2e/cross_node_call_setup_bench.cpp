// Call set-up through the platform on two nodes sharing one redis-server, same node against
// across nodes, rounds interleaved in one run. A device instance logs in on node A; each round a
// fresh caller instance calls it through node A, and another through node B, whose call, and the
// offer and answer that follow, pass between the nodes through Redis. Each set-up is timed from
// creating the caller until both report PEER_CONNECTED. Prints the median and p90 of each kind,
// the median time of every step, the steps side by side with how much later each comes across
// nodes, and each of the platform's three relays (call request reaching the device, offer,
// answer) timed within its round, so the extra time shows where it is added. redis-server and
// both nodes are child processes on 127.0.0.1, stopped at the end however the run ends; ICE on
// 127.0.0.1. Scenario program, not a test.
//   cross_node_call_setup_bench [rounds=20]
#include "call_party.h"
#include "child_process.h"
#include "cluster_secret.h"
#include "setup_timeline.h"

#include <velanti_open.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velanti::bench {
namespace {

using velanti::testing::ChildProcess;

const char* const kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* const kRedisProgram = "/usr/bin/redis-server";
// A node renews its lease, and looks up the other nodes, every quarter of it.
const char* const kLeaseSeconds = "8";
constexpr std::chrono::seconds kStartLimit{15};
// Node B lists node A's devices once it has seen A's lease, within one renewal of both.
constexpr std::chrono::seconds kListLimit{30};
constexpr std::chrono::milliseconds kListRetry{300};
// Lets the previous call's teardown finish before the next set-up is timed.
constexpr std::chrono::milliseconds kSettle{200};
constexpr int kDefaultRounds = 20;
constexpr int kMaxRounds = 10000;

const char* const kSameNode = "same node";
const char* const kAcrossNodes = "across nodes";
const char* const kSetUp = "caller created -> both connected";
const char* const kFromRequest = "call request -> both connected";

// The three records the platform carries for a call, each timed within its round from the
// step that sends it to the step that receives it: between the nodes these pass through Redis.
struct Relay {
    const char* name;
    const char* sent;
    const char* received;
};
const std::array<Relay, 3> kRelays{{
    {"call", "caller link up", "device call request"},
    {"offer", "device offer created", "caller offer received"},
    {"answer", "caller answer created", "device answer received"},
}};

std::string RelayFigure(const Relay& relay) {
    return std::string(relay.name) + " relayed";
}

// The children's process ids, for the handler that stops them when this program is interrupted
// or crashes: destructors do not run then.
constexpr std::size_t kRedisSlot = 0;
constexpr std::size_t kNodeASlot = 1;
constexpr std::size_t kNodeBSlot = 2;
std::array<std::atomic<pid_t>, 3> childPids{};

void StopChildrenAndDie(int signal) {
    for (auto& pid : childPids) {
        const pid_t child = pid.load();
        if (child > 0)
            kill(child, SIGTERM);
    }
    // The handler was reset on entry: the signal takes its default action once this returns.
    raise(signal);
}

void StopChildrenOnSignals() {
    struct sigaction action {};
    action.sa_handler = StopChildrenAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigaction(signal, &action, nullptr);
}

// A child process, stopped with SIGTERM (SIGKILL if it lingers) when it goes out of scope.
class Service {
public:
    Service(std::size_t slot, std::vector<std::string> argv)
        : slot_(slot), process_(std::move(argv)) {
        childPids[slot_] = process_.Pid();
    }
    ~Service() {
        process_.Stop(SIGTERM);
        childPids[slot_] = 0;
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Waits for `text` in the output; says what the process printed when it does not come.
    bool Await(const char* name, const std::string& text) {
        if (process_.WaitForOutput(text, kStartLimit))
            return true;
        std::fprintf(stderr, "%s did not print \"%s\"; it printed:\n%s\n", name, text.c_str(),
                     process_.Output().c_str());
        return false;
    }
    std::string Output() const { return process_.Output(); }

private:
    std::size_t slot_;
    ChildProcess process_;
};

// The port a node started with --port 0 chose, from the line it prints once it listens.
std::optional<int> ListeningPort(const std::string& output) {
    const std::string prefix = "velanti-platform listening on 127.0.0.1:";
    const auto at = output.find(prefix);
    if (at == std::string::npos)
        return std::nullopt;
    const char* digits = output.c_str() + at + prefix.size();
    char* end = nullptr;
    const long port = std::strtol(digits, &end, 10);
    if (end == digits || port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<int>(port);
}

struct Cluster {
    std::unique_ptr<Service> redis;
    std::unique_ptr<Service> nodeA;
    std::unique_ptr<Service> nodeB;
    int portA = 0;
    int portB = 0;
};

bool StartNode(const std::string& redisAt, std::size_t slot, const char* name,
               std::unique_ptr<Service>& node, int& port) {
    node = std::make_unique<Service>(
        slot, std::vector<std::string>{
                  VELANTI_PLATFORM_PROGRAM, "--listen", "127.0.0.1", "--port", "0", "--redis",
                  redisAt, "--node-id", name, "--lease", kLeaseSeconds, "--cluster-secret-file",
                  velanti::testing::ClusterSecretFile(), "--log-level", "warn"});
    if (!node->Await(name, "velanti-platform listening on"))
        return false;
    const auto chosen = ListeningPort(node->Output());
    if (!chosen) {
        std::fprintf(stderr, "%s printed no port:\n%s\n", name, node->Output().c_str());
        return false;
    }
    port = *chosen;
    return true;
}

bool StartCluster(Cluster& cluster) {
    const int redisPort = velanti::testing::FreeTcpPort();
    cluster.redis = std::make_unique<Service>(
        kRedisSlot, std::vector<std::string>{kRedisProgram, "--port", std::to_string(redisPort),
                                             "--bind", "127.0.0.1", "--save", "", "--appendonly",
                                             "no", "--daemonize", "no"});
    if (!cluster.redis->Await("redis-server", "Ready to accept connections"))
        return false;
    const std::string redisAt = "127.0.0.1:" + std::to_string(redisPort);
    return StartNode(redisAt, kNodeASlot, "bench-a", cluster.nodeA, cluster.portA) &&
           StartNode(redisAt, kNodeBSlot, "bench-b", cluster.nodeB, cluster.portB);
}

// A caller instance that only asks a node for its device list.
struct ListProbe {
    std::mutex mutex;
    std::condition_variable changed;
    bool listed = false;
};

int OnListEvent(void* user, const char* peer, int type, uint32_t, int, const void*, int, int,
                uint64_t) {
    auto* probe = static_cast<ListProbe*>(user);
    if (type == DEVICE_EVENT_ONLINE_DEVICE && peer != nullptr &&
        std::strcmp(peer, kDeviceId) == 0) {
        std::lock_guard lock(probe->mutex);
        probe->listed = true;
        probe->changed.notify_all();
    }
    return 0;
}

// True once the device list sent through `port` holds the device.
bool DeviceListedThrough(int port) {
    ListProbe probe;
    VelantiDevice handle = nullptr;
    Velanti_Device_Create(&handle, "127.0.0.1", port, 0, nullptr, OnListEvent, &probe);
    if (handle == nullptr)
        return false;
    const auto deadline = Clock::now() + kListLimit;
    bool listed = false;
    while (!listed && Clock::now() < deadline) {
        Velanti_GetOnlineDevices(handle); // fails until the link is up: asked again
        std::unique_lock lock(probe.mutex);
        listed = probe.changed.wait_for(lock, kListRetry, [&] { return probe.listed; });
    }
    Velanti_Device_Release(&handle);
    return listed;
}

struct Route {
    const char* kind;
    int port;
};

// One call from a fresh caller instance through `route` to the device; false when it did not
// connect.
bool TimeCall(Party& device, const Route& route, TimelineTable& table, int round) {
    Party caller("caller", false);
    const int before = ConnectedCount(device);
    const Clock::time_point start = Clock::now();
    SetupTimeline timeline(start);
    SetTimeline(device, &timeline);
    SetTimeline(caller, &timeline);
    VelantiDevice handle = nullptr;
    Velanti_Device_Create(&handle, "127.0.0.1", route.port, 0, nullptr, OnPartyEvent, &caller);
    Velanti_Caller_Connect(handle, kDeviceId);
    const bool ok = WaitFor(caller, [&] { return caller.connected > 0; }) &&
                    WaitFor(device, [&] { return device.connected > before; });
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    SetTimeline(device, nullptr);
    SetTimeline(caller, nullptr);
    Velanti_Device_Release(&handle);
    std::printf("round %2d %-12s %s %.1f ms\n", round, route.kind, ok ? "connected" : "FAILED",
                total);
    if (!ok)
        return false;
    table.Add(route.kind, timeline);
    table.AddFigure(route.kind, kSetUp, total);
    if (const auto request = timeline.At("device call request"))
        table.AddFigure(route.kind, kFromRequest, total - *request);
    for (const Relay& relay : kRelays) {
        const auto sent = timeline.At(relay.sent);
        const auto received = timeline.At(relay.received);
        if (sent && received)
            table.AddFigure(route.kind, RelayFigure(relay), *received - *sent);
    }
    return true;
}

std::string Format(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
}

// Every step's median on both kinds, in the order of the same-node set-up, and how much later
// it comes across nodes; then the platform's relays, each the median of its own time per round,
// which the medians of whole steps blur with the rest of the set-up.
void PrintSideBySide(const TimelineTable& table) {
    std::vector<std::string> steps;
    std::map<std::string, double> same;
    std::map<std::string, double> across;
    for (const auto& [ms, step] : table.StepMedians(kSameNode)) {
        same[step] = ms;
        steps.push_back(step);
    }
    for (const auto& [ms, step] : table.StepMedians(kAcrossNodes)) {
        across[step] = ms;
        if (same.count(step) == 0)
            steps.push_back(step);
    }
    std::printf("\nmedian time of each step, ms from creating the caller:\n");
    std::printf("  %-34s %9s %12s %8s\n", "step", kSameNode, kAcrossNodes, "later");
    for (const std::string& step : steps) {
        // A step that comes as both report connected is not seen in every round, or every kind.
        const auto inSame = same.find(step);
        const auto inAcross = across.find(step);
        if (inSame == same.end() || inAcross == across.end()) {
            std::printf("  %-34s %9s %12s\n", step.c_str(),
                        inSame == same.end() ? "-" : Format(inSame->second).c_str(),
                        inAcross == across.end() ? "-" : Format(inAcross->second).c_str());
            continue;
        }
        std::printf("  %-34s %9.1f %12.1f %+8.1f\n", step.c_str(), inSame->second, inAcross->second,
                    inAcross->second - inSame->second);
    }
    std::printf("\nrelays through the platform, ms (median; p90):\n");
    std::printf("  %-6s %-48s %15s %15s %8s\n", "", "from -> to", kSameNode, kAcrossNodes, "later");
    for (const Relay& relay : kRelays) {
        const std::string figure = RelayFigure(relay);
        const std::string span = std::string(relay.sent) + " -> " + relay.received;
        const double sameMs = table.Median(kSameNode, figure);
        const double acrossMs = table.Median(kAcrossNodes, figure);
        std::printf("  %-6s %-48s %6.2f; %6.2f %6.2f; %6.2f %+8.2f\n", relay.name, span.c_str(),
                    sameMs, table.Percentile(kSameNode, figure, 0.9), acrossMs,
                    table.Percentile(kAcrossNodes, figure, 0.9), acrossMs - sameMs);
    }
}

int Run(int rounds) {
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 1);
    StopChildrenOnSignals();
    Cluster cluster;
    if (!StartCluster(cluster))
        return 1;
    if (Velanti_Device_Init() != 0) {
        std::fprintf(stderr, "the SDK did not start\n");
        return 1;
    }

    Party device("device", true);
    VelantiDevice deviceHandle = nullptr;
    Velanti_Device_Create(&deviceHandle, "127.0.0.1", cluster.portA, 0, kDeviceId, OnPartyEvent,
                          &device);
    Velanti_Device_SetChannelInfo(deviceHandle, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
    // Node A lists the device once its login is done; node B once it has seen node A.
    const bool ready = WaitFor(device, [&] { return device.linkUp; }) &&
                       DeviceListedThrough(cluster.portA) && DeviceListedThrough(cluster.portB);
    TimelineTable table;
    int failures = 0;
    if (!ready) {
        std::fprintf(stderr, "the device is not listed on both nodes; node B printed:\n%s\n",
                     cluster.nodeB->Output().c_str());
    } else {
        const Route sameNode{kSameNode, cluster.portA};
        const Route acrossNodes{kAcrossNodes, cluster.portB};
        for (int round = 1; round <= rounds; ++round) {
            // The order turns every round, so that neither kind always follows the other.
            const bool sameFirst = round % 2 == 1;
            for (const Route* route :
                 {sameFirst ? &sameNode : &acrossNodes, sameFirst ? &acrossNodes : &sameNode}) {
                failures += TimeCall(device, *route, table, round) ? 0 : 1;
                std::this_thread::sleep_for(kSettle);
            }
        }
    }
    Velanti_Device_Release(&deviceHandle);
    Velanti_Device_Deinit();
    if (!ready)
        return 1;

    std::printf("\n");
    for (const char* kind : {kSameNode, kAcrossNodes})
        table.Print(kind);
    PrintSideBySide(table);
    const double same = table.Median(kSameNode, kSetUp);
    const double across = table.Median(kAcrossNodes, kSetUp);
    std::printf("\n%s over %d rounds each: same node median %.1f ms (p90 %.1f), across nodes "
                "median %.1f ms (p90 %.1f), %+.1f ms; from the call request: same node %.1f ms, "
                "across nodes %.1f ms; %d failed\n",
                kSetUp, rounds, same, table.Percentile(kSameNode, kSetUp, 0.9), across,
                table.Percentile(kAcrossNodes, kSetUp, 0.9), across - same,
                table.Median(kSameNode, kFromRequest), table.Median(kAcrossNodes, kFromRequest),
                failures);
    return failures == 0 ? 0 : 1;
}

// The round count: 20 without an argument, else a whole number from 1 to kMaxRounds.
std::optional<int> ParseRounds(int argc, char** argv) {
    if (argc == 1)
        return kDefaultRounds;
    if (argc > 2)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long rounds = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || errno != 0 || rounds < 1 || rounds > kMaxRounds)
        return std::nullopt;
    return static_cast<int>(rounds);
}

} // namespace
} // namespace velanti::bench

int main(int argc, char** argv) {
    const auto rounds = velanti::bench::ParseRounds(argc, argv);
    if (!rounds) {
        std::fprintf(stderr, "usage: cross_node_call_setup_bench [rounds 1..%d]\n",
                     velanti::bench::kMaxRounds);
        return 2;
    }
    return velanti::bench::Run(*rounds);
}
