// Chaos run of the platform cluster, all on 127.0.0.1 (not a test: a few minutes, real programs):
// a Redis primary with one replica and three sentinels, three velanti-platform nodes finding Redis
// through the sentinels, haproxy in front of them, devices logged in through haproxy that come
// back when their link drops, a steady stream of calls, and one real velanti-device call whose
// media is counted every second. Faults come one after another, each followed by time to settle:
//
//   1. kill -9 the node holding the media call's device, restart it 5 s later;
//   2. SIGSTOP the Redis primary for 5 s, then SIGCONT;
//   3. restart the Redis primary (it comes back empty);
//   4. fail the primary over to the replica with SENTINEL FAILOVER.
//
// For each window (a quiet one first) one row of a table: calls attempted and how they ended,
// the time from the fault until every node lists every device again, the devices still missing
// from some node's list once settled (goal 0), links dropped, and the video the media call
// received each way with the seconds in which none arrived.
//
//   velanti_cluster_chaos [--devices N] [--threads T] [--calls-per-second R]
//                         [--program PATH] [--device-program PATH]
#include "call_stream.h"
#include "chaos_processes.h"
#include "cluster_secret.h"
#include "device_census.h"
#include "device_fleet.h"
#include "media_call.h"
#include "scenario_processes.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace velanti::platform;
using namespace velanti::platform::chaos;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kMaster = "velanti";
constexpr const char* kMediaDevice = "C4A0ED1A-0000-4000-8000-000000000001";
constexpr auto kLongestSettle = 60s;
constexpr auto kSettledFor = 5s;
constexpr int kMediaSeconds = 900;

struct Settings {
    std::size_t devices = 3000;
    std::size_t threads = 4;
    double callsPerSecond = 4;
    std::string program = VELANTI_PLATFORM_PROGRAM;
    std::string deviceProgram = VELANTI_DEVICE_PROGRAM;
};

std::optional<Settings> ParseSettings(int argc, char** argv) {
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        try {
            if (name == "--devices")
                s.devices = std::stoul(value);
            else if (name == "--threads")
                s.threads = std::stoul(value);
            else if (name == "--calls-per-second")
                s.callsPerSecond = std::stod(value);
            else if (name == "--program")
                s.program = value;
            else if (name == "--device-program")
                s.deviceProgram = value;
            else
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || s.devices == 0 || s.callsPerSecond <= 0)
        return std::nullopt;
    return s;
}

std::string MachineLine() {
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return std::string(when) + ", " + std::to_string(std::thread::hardware_concurrency()) +
           " cores, load average " + one + " " + five + " " + fifteen;
}

struct Row {
    std::string fault;
    CallOutcomes calls;
    std::optional<double> relistedSeconds; // nothing: not within kLongestSettle
    std::size_t lost = 0;
    std::size_t drops = 0;
    std::pair<MediaWindow, MediaWindow> media; // caller's received, device's received
};

class Run {
public:
    explicit Run(const Settings& settings) : settings_(settings) {}
    int Main();

private:
    bool SetUp();
    Row Window(const std::string& fault, const std::function<void()>& inject,
               std::chrono::seconds quietAfter = 0s);
    std::vector<int> NodePorts(bool runningOnly) const;
    RedisServer& Primary();
    PlatformNode& NodeHolding(const std::string& deviceId);
    static void Print(const std::vector<Row>& rows);

    const Settings& settings_;
    std::unique_ptr<RedisServer> primary_, replica_;
    std::unique_ptr<Sentinels> sentinels_;
    std::vector<std::unique_ptr<PlatformNode>> nodes_;
    std::unique_ptr<Haproxy> proxy_;
    std::unique_ptr<DeviceFleet> fleet_;
    std::unique_ptr<MediaCall> media_;
    std::unique_ptr<CallStream> calls_;
};

std::vector<int> Run::NodePorts(bool runningOnly) const {
    std::vector<int> ports;
    for (const auto& n : nodes_)
        if (!runningOnly || n->Running())
            ports.push_back(n->Port());
    return ports;
}

RedisServer& Run::Primary() {
    return sentinels_->PrimaryPort() == replica_->Port() ? *replica_ : *primary_;
}

PlatformNode& Run::NodeHolding(const std::string& deviceId) {
    for (auto& n : nodes_)
        if (n->Log().find("device " + deviceId + " online") != std::string::npos)
            return *n;
    return *nodes_.front();
}

bool Run::SetUp() {
    primary_ = std::make_unique<RedisServer>();
    replica_ = std::make_unique<RedisServer>(primary_->Port());
    for (int i = 0; i < 100; ++i) {
        const auto info = RedisCommand(replica_->Port(), {"INFO", "replication"});
        if (info && info->find("master_link_status:up") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    sentinels_ = std::make_unique<Sentinels>(kMaster, primary_->Port());
    // The caps and budgets are set high: behind haproxy every link comes from one address, and
    // the viewer asks for the whole list every second.
    const std::vector<std::string> clusterArgs = {
        "--redis-sentinel",      sentinels_->List(),
        "--redis-master",        kMaster,
        "--cluster-secret-file", velanti::testing::ClusterSecretFile(),
        "--max-connections",     "100000",
        "--list-burst",          "1000000",
        "--login-burst",         "1000",
        "--log-level",           "info"};
    for (int i = 0; i < 3; ++i) {
        nodes_.push_back(std::make_unique<PlatformNode>(
            settings_.program, "chaos-" + std::to_string(i + 1), clusterArgs));
        if (!nodes_.back()->Start()) {
            std::fprintf(stderr, "node %d did not start:\n%s\n", i + 1,
                         nodes_.back()->Log().c_str());
            return false;
        }
    }
    proxy_ = std::make_unique<Haproxy>(nodes_);
    const boost::asio::ip::tcp::endpoint proxy{boost::asio::ip::make_address("127.0.0.1"),
                                               static_cast<std::uint16_t>(proxy_->Port())};
    const auto loginStart = Clock::now();
    fleet_ = std::make_unique<DeviceFleet>(proxy, settings_.devices, settings_.threads);
    while (fleet_->Online() < settings_.devices && Clock::now() - loginStart < 60s)
        std::this_thread::sleep_for(200ms);
    std::printf("%zu of %zu devices logged in through haproxy in %.1f s\n", fleet_->Online(),
                settings_.devices,
                std::chrono::duration<double>(Clock::now() - loginStart).count());
    media_ = std::make_unique<MediaCall>(settings_.deviceProgram, proxy_->Port(), kMediaDevice,
                                         kMediaSeconds);
    if (!media_->WaitConnected(30s)) {
        std::fprintf(stderr, "the media call did not connect\n");
        return false;
    }
    calls_ = std::make_unique<CallStream>(proxy_->Port(), *fleet_, settings_.callsPerSecond);
    std::fflush(stdout);
    return true;
}

// The fault, then until every device is logged in again and every running node lists it, then
// kSettledFor (and `quietAfter`) more before the devices still missing are counted on every node.
Row Run::Window(const std::string& fault, const std::function<void()>& inject,
                std::chrono::seconds quietAfter) {
    std::printf("%s ...\n", fault.c_str());
    std::fflush(stdout);
    Row row;
    row.fault = fault;
    const std::size_t dropsBefore = fleet_->Drops();
    const auto start = Clock::now();
    inject();
    std::vector<PeerUuid> expected = fleet_->Ids();
    expected.push_back(*PeerUuid::Parse(kMediaDevice));
    while (Clock::now() - start < kLongestSettle) {
        if (fleet_->Online() == settings_.devices &&
            MissingFromSomeList(NodePorts(true), expected) == 0) {
            row.relistedSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    std::this_thread::sleep_for(kSettledFor + quietAfter);
    row.lost = MissingFromSomeList(NodePorts(false), expected);
    row.drops = fleet_->Drops() - dropsBefore;
    row.calls = calls_->TakeWindow();
    row.media = media_->TakeWindow();
    return row;
}

void Run::Print(const std::vector<Row>& rows) {
    std::printf("\n| fault | calls | ok | failed: why | every device listed again after | "
                "devices lost | device links dropped | video at caller: frames, stalled s | "
                "video at device: frames, stalled s |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : rows) {
        std::size_t total = 0, ok = 0;
        std::string why;
        for (const auto& [outcome, count] : r.calls) {
            total += count;
            if (outcome == "ok")
                ok = count;
            else
                why += (why.empty() ? "" : ", ") + outcome + " " + std::to_string(count);
        }
        char relisted[32] = "not within 60 s";
        if (r.relistedSeconds)
            std::snprintf(relisted, sizeof relisted, "%.1f s", *r.relistedSeconds);
        std::printf("| %s | %zu | %zu | %s | %s | %zu | %zu | %lld, %zu | %lld, %zu |\n",
                    r.fault.c_str(), total, ok, why.empty() ? "—" : why.c_str(), relisted, r.lost,
                    r.drops, r.media.first.frames, r.media.first.stalledSeconds,
                    r.media.second.frames, r.media.second.stalledSeconds);
    }
}

int Run::Main() {
    std::printf("chaos run: %s\n", MachineLine().c_str());
    if (!SetUp())
        return 1;
    std::vector<Row> rows;
    rows.push_back(Window(
        "none (15 s)", [] {}, 10s));
    rows.push_back(Window("kill -9 a node, restart it after 5 s", [&] {
        PlatformNode& node = NodeHolding(kMediaDevice);
        node.Kill();
        std::this_thread::sleep_for(5s);
        if (!node.Start())
            std::fprintf(stderr, "%s did not restart:\n%s\n", node.Name().c_str(),
                         node.Log().c_str());
    }));
    rows.push_back(Window("SIGSTOP the Redis primary for 5 s", [&] {
        const pid_t pid = Primary().Pid();
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(5s);
        kill(pid, SIGCONT);
    }));
    rows.push_back(Window("restart the Redis primary (empty)", [&] {
        RedisServer& redis = Primary();
        redis.Stop();
        redis.Start();
    }));
    rows.push_back(Window("SENTINEL FAILOVER to the replica", [&] {
        const int before = sentinels_->PrimaryPort().value_or(0);
        if (!sentinels_->Failover(30s))
            std::fprintf(stderr, "SENTINEL FAILOVER was refused\n");
        for (auto until = Clock::now() + 30s;
             Clock::now() < until && sentinels_->PrimaryPort().value_or(0) == before;)
            std::this_thread::sleep_for(200ms);
    }));
    calls_.reset();
    Print(rows);
    std::size_t running = 0;
    for (const auto& n : nodes_)
        running += n->Running() ? 1 : 0;
    std::printf("\nnodes running at the end: %zu of %zu; haproxy %s; media call %s; %s\n", running,
                nodes_.size(), proxy_->Running() ? "running" : "gone",
                media_->BothRunning() ? "still up" : "ended", MachineLine().c_str());
    return running == nodes_.size() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const auto settings = ParseSettings(argc, argv);
    if (!settings) {
        std::fprintf(stderr, "usage: velanti_cluster_chaos [--devices N] [--threads T] "
                             "[--calls-per-second R] [--program PATH] [--device-program PATH]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows as it happens, also in a file
    velanti::platform::bench::RaiseFdLimits(settings->devices * 3 + 4096);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Run run(*settings);
        return run.Main();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chaos run: %s\n", e.what());
        return 1;
    }
}
