// Scenario: velanti-platform as several nodes sharing one redis-server (all real programs, each
// in its own process, on loopback).
//
// 1. Call set-up through the platform, same node against across nodes, in the same run: the
//    time from a caller's SIG_CALL to the device holding the caller's answer (call, connect
//    request, offer, answer: every record the platform relays for a call). Median of --calls.
// 2. --nodes nodes holding --devices idle logged-in devices in all: resident memory per link on
//    each node, Redis memory per device, and the latency of the whole device list from one node.
// 3. With those devices still online: call set-ups per second. Open-loop steps of --step-seconds
//    each, from --rate-start calls/s up by half each step, then halving the gap twice, until the
//    99th percentile of set-up passes 1 s (or over 1% of calls fail). The highest rate that kept
//    it under 1 s is what the cluster sustains on this machine. Each step also prints the CPU
//    time the nodes and Redis spent per call (beyond what they spend idle, measured in the
//    pause before the step); the load generator shares the machine's cores.
//
//   velanti_cluster_bench [--devices N] [--nodes K] [--calls C] [--queries Q] [--program PATH]
//                         [--rate-start R] [--step-seconds S] [--targets T]
#include "call_load.h"
#include "cluster_processes.h"
#include "idle_device.h"
#include "record.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace velanti::platform;
using namespace velanti::platform::bench;

namespace {

using Stream = websocket::stream<beast::tcp_stream>;

std::unique_ptr<Stream> OpenLink(net::io_context& io, const Tcp::endpoint& at) {
    auto ws = std::make_unique<Stream>(io);
    beast::get_lowest_layer(*ws).connect(at);
    ws->handshake("127.0.0.1", "/");
    ws->binary(true);
    ws->read_message_max(1u << 20);
    return ws;
}

Bytes ReadRecord(Stream& ws) {
    beast::flat_buffer b;
    ws.read(b);
    const auto data = b.cdata();
    const auto* p = static_cast<const std::uint8_t*>(data.data());
    return Bytes(p, p + data.size());
}

// Reads until a record of `type` arrives.
Bytes ReadUntil(Stream& ws, std::uint32_t type) {
    for (;;) {
        Bytes r = ReadRecord(ws);
        if (r.size() >= 8 && ReadU32(r, 4) == type)
            return r;
    }
}

// Offers and answers of a realistic size: a browser-like SDP of about 2 KB.
const std::string kSdp = "v=0\r\n" + std::string(2000, 'a') + "\r\n";

double CallSetupMicros(net::io_context& io, Stream& device, const PeerUuid& deviceId,
                       const Tcp::endpoint& callerNode) {
    // A fresh caller link per call: each link has a call budget.
    auto caller = OpenLink(io, callerNode);
    const auto t0 = Clock::now();
    caller->write(net::buffer(BuildCall(deviceId)));
    const Bytes connect = ReadUntil(device, SIG_CONNECT_REQUEST);
    const PeerUuid callerId = ReadUuid(connect, 8);
    device.write(net::buffer(BuildSdpRecord(SIG_OFFER, callerId, kSdp)));
    for (;;) { // the call reply, then the offer (with or without ICE block)
        const Bytes r = ReadRecord(*caller);
        const auto type = ReadU32(r, 4);
        if (type == SIG_OFFER || type == SIG_OFFER_ICE)
            break;
    }
    caller->write(net::buffer(BuildSdpRecord(SIG_ANSWER, deviceId, kSdp)));
    ReadUntil(device, SIG_ANSWER);
    const auto t1 = Clock::now();
    caller->close(websocket::close_code::normal);
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

// --hold FIRST COUNT PORT...: logs COUNT devices in, spread over the nodes, says "ready" and
// keeps them until it is ended.
int HoldDevices(int argc, char** argv) {
    RaiseFdLimits(0);
    const auto first = static_cast<std::uint32_t>(std::stoul(argv[2]));
    const std::size_t count = std::stoul(argv[3]);
    std::vector<Tcp::endpoint> nodes;
    for (int i = 4; i < argc; ++i)
        nodes.emplace_back(net::ip::make_address("127.0.0.1"),
                           static_cast<std::uint16_t>(std::stoi(argv[i])));
    net::io_context io(1);
    std::vector<std::shared_ptr<IdleDevice>> idle;
    const std::size_t failed = LogInWindowed(
        io, count, 256,
        [&](std::size_t i) {
            const auto n = first + static_cast<std::uint32_t>(i + 1);
            return std::pair(
                std::make_shared<IdleDevice>(io, PeerUuid{{0xBE000000u | n, n, 0x1234, n}}),
                nodes[n % nodes.size()]);
        },
        idle);
    if (failed) {
        std::printf("failed %zu of %zu logins\n", failed, count);
        return 1;
    }
    std::printf("ready %zu\n", count);
    std::fflush(stdout);
    io.restart();
    io.run(); // reads stay pending: pings are answered until the end
    return 0;
}

// 1. Call set-up, same node and across nodes interleaved.
void ReportCallSetup(net::io_context& io, const std::vector<std::unique_ptr<Node>>& nodes,
                     std::size_t calls) {
    const PeerUuid deviceId{{0xCA11u, 1, 2, 3}};
    auto device = OpenLink(io, nodes[0]->Endpoint());
    device->write(net::buffer(BuildLogin(deviceId)));
    ReadUntil(*device, SIG_LOGIN_REPLY);
    std::vector<double> same, cross;
    for (std::size_t i = 0; i < calls; ++i) {
        same.push_back(CallSetupMicros(io, *device, deviceId, nodes[0]->Endpoint()));
        cross.push_back(CallSetupMicros(io, *device, deviceId, nodes[1]->Endpoint()));
    }
    device->close(websocket::close_code::normal);
    std::printf("call set-up (call to answer, %zu each, SDP %zu bytes):\n", calls, kSdp.size());
    std::printf("  same node:    median %.0f us, p90 %.0f us\n", Percentile(same, 0.5),
                Percentile(same, 0.9));
    std::printf("  across nodes: median %.0f us, p90 %.0f us\n", Percentile(cross, 0.5),
                Percentile(cross, 0.9));
}

// Device list through one node: its own devices from memory, the others' from Redis. False
// when a list does not hold every device.
bool ReportDeviceList(net::io_context& io, const Node& node, std::size_t queries,
                      std::size_t devicesTotal) {
    auto q = OpenLink(io, node.Endpoint());
    const Bytes query = BuildDeviceListQuery();
    std::vector<double> micros;
    for (std::size_t i = 0; i < queries; ++i) {
        const auto t0 = Clock::now();
        q->write(net::buffer(query));
        std::size_t listed = 0, total = 0;
        do {
            const Bytes r = ReadRecord(*q);
            total = ReadU32(r, 8);
            listed += (r.size() - 12) / 16;
        } while (listed < total);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (listed != devicesTotal) {
            std::fprintf(stderr, "list has %zu devices, expected %zu\n", listed, devicesTotal);
            return false;
        }
    }
    std::printf("device list (%zu ids, %zu samples): p50 %.0f us, p99 %.0f us\n", devicesTotal,
                queries, Percentile(micros, 0.50), Percentile(micros, 0.99));
    return true;
}

// 3. Call set-ups per second: open-loop steps of rising rate.
struct Cpu {
    double nodes = 0, redis = 0;
};

Cpu CpuNow(const std::vector<std::unique_ptr<Node>>& nodes, const Redis& redis) {
    Cpu c;
    for (auto& n : nodes)
        c.nodes += CpuSeconds(n->Pid());
    c.redis = CpuSeconds(redis.Pid());
    return c;
}

double SelfCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

constexpr double kSetupLimitMs = 1000;

// True while the step kept its 99th percentile under the limit and lost at most 1% of calls.
bool Sustained(const LoadStepResult& r) {
    return r.started > 0 && r.failed * 100 <= r.started &&
           Percentile(r.setupMs, 0.99) <= kSetupLimitMs;
}

LoadStepResult RunStep(CallLoad& load, double rate, std::chrono::seconds length,
                       const std::vector<std::unique_ptr<Node>>& nodes, const Redis& redis) {
    // An overloaded step leaves work behind in the nodes; it must not count against this one.
    // The pause also measures what the nodes and Redis spend without calls (pings of the idle
    // links, leases), which is taken out of the step's CPU time.
    constexpr std::chrono::seconds kPause{2};
    const Cpu idleFrom = CpuNow(nodes, redis);
    std::this_thread::sleep_for(kPause);
    const Cpu before = CpuNow(nodes, redis);
    const double selfBefore = SelfCpuSeconds();
    const auto start = Clock::now();
    LoadStepResult r = load.Run(rate, length, std::chrono::seconds(5));
    const double share =
        std::chrono::duration<double>(Clock::now() - start) / std::chrono::duration<double>(kPause);
    Cpu after = CpuNow(nodes, redis);
    after.nodes -= (before.nodes - idleFrom.nodes) * share;
    after.redis -= (before.redis - idleFrom.redis) * share;
    const double calls = static_cast<double>(std::max<std::size_t>(1, r.completed));
    std::printf("  %7.0f calls/s: %6zu started, %6zu done, %4zu failed, %3.0f%% across nodes;"
                " set-up p50 %7.1f ms, p99 %7.1f ms; CPU per call: nodes %.2f ms, Redis %.2f ms,"
                " generator %.2f ms\n",
                rate, r.started, r.completed, r.failed,
                100.0 * static_cast<double>(r.crossNode) /
                    static_cast<double>(std::max<std::size_t>(1, r.started)),
                Percentile(r.setupMs, 0.5), Percentile(r.setupMs, 0.99),
                1000 * (after.nodes - before.nodes) / calls,
                1000 * (after.redis - before.redis) / calls,
                1000 * (SelfCpuSeconds() - selfBefore) / calls);
    for (const auto& [what, count] : r.failures)
        std::printf("             %zu failed: %s\n", count, what.c_str());
    std::fflush(stdout);
    return r;
}

bool ReportCallRate(net::io_context& io, const std::vector<std::unique_ptr<Node>>& nodes,
                    const Redis& redis, double rateStart, std::chrono::seconds stepLength,
                    std::size_t targetsPerNode) {
    std::vector<Tcp::endpoint> endpoints;
    for (auto& n : nodes)
        endpoints.push_back(n->Endpoint());
    CallLoad load(io, endpoints, targetsPerNode);
    if (!load.LogIn()) {
        std::fprintf(stderr, "call target devices did not log in\n");
        return false;
    }
    std::printf("call set-ups per second (%zu answering devices, callers through any node, "
                "%lld s steps, limit p99 %.0f ms):\n",
                targetsPerNode * nodes.size(), static_cast<long long>(stepLength.count()),
                kSetupLimitMs);
    double good = 0, bad = 0;
    for (double rate = rateStart; bad == 0; rate *= 1.5) {
        if (Sustained(RunStep(load, rate, stepLength, nodes, redis)))
            good = rate;
        else
            bad = rate;
    }
    for (int i = 0; i < 2 && good > 0; ++i) {
        const double rate = (good + bad) / 2;
        if (Sustained(RunStep(load, rate, stepLength, nodes, redis)))
            good = rate;
        else
            bad = rate;
    }
    if (good == 0)
        std::printf("  not sustained even at %.0f calls/s\n", rateStart);
    else
        std::printf("  sustained: %.0f call set-ups/s with p99 under %.0f ms (%.0f/s was not)\n",
                    good, kSetupLimitMs, bad);
    return true;
}

struct Settings {
    std::size_t devicesTotal = 30000;
    std::size_t nodeCount = 3;
    std::size_t calls = 20;
    std::size_t queries = 100;
    std::string program = VELANTI_PLATFORM_PROGRAM;
    std::size_t rateStart = 50;
    std::size_t stepSeconds = 5;
    std::size_t targetsPerNode = 50;
};

bool ParseCount(const char* text, std::size_t& out) {
    std::size_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || at != end || value == 0)
        return false;
    out = value;
    return true;
}

std::optional<Settings> ParseSettings(int argc, char** argv) {
    Settings s;
    const std::pair<const char*, std::size_t*> counts[] = {
        {"--devices", &s.devicesTotal},  {"--nodes", &s.nodeCount},
        {"--calls", &s.calls},           {"--queries", &s.queries},
        {"--rate-start", &s.rateStart},  {"--step-seconds", &s.stepSeconds},
        {"--targets", &s.targetsPerNode}};
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", argv[i]);
            return std::nullopt;
        }
        if (!std::strcmp(argv[i], "--program")) {
            s.program = argv[i + 1];
            continue;
        }
        const auto* option = std::find_if(std::begin(counts), std::end(counts),
                                          [&](auto& c) { return !std::strcmp(argv[i], c.first); });
        if (option == std::end(counts)) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return std::nullopt;
        }
        if (!ParseCount(argv[i + 1], *option->second)) {
            std::fprintf(stderr, "%s takes a positive whole number, not \"%s\"\n", argv[i],
                         argv[i + 1]);
            return std::nullopt;
        }
    }
    s.nodeCount = std::max<std::size_t>(2, s.nodeCount);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && !std::strcmp(argv[1], "--hold"))
        return HoldDevices(argc, argv);
    const auto settings = ParseSettings(argc, argv);
    if (!settings)
        return 2;
    const std::size_t devicesTotal = settings->devicesTotal;
    RaiseFdLimits(devicesTotal + 4096);
    std::signal(SIGPIPE, SIG_IGN);

    Redis redis;
    std::vector<std::unique_ptr<Node>> nodes;
    for (std::size_t i = 0; i < settings->nodeCount; ++i)
        nodes.push_back(
            std::make_unique<Node>(settings->program, redis, "bench-" + std::to_string(i)));
    // Each node learns of the others at its next lease renewal (a quarter of 8 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    net::io_context io(1);

    ReportCallSetup(io, nodes, settings->calls);

    // 2. Idle devices spread over the nodes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<long> rssBefore;
    for (auto& n : nodes)
        rssBefore.push_back(RssKib(n->Pid()));
    const long long redisBefore = redis.InfoField("used_memory");

    // The devices are held by helper processes (this program with --hold), each within its
    // descriptor limit, which may be below the total.
    constexpr std::size_t kPerHolder = 15000;
    std::vector<std::unique_ptr<Child>> holders;
    const auto loginStart = Clock::now();
    for (std::size_t first = 0; first < devicesTotal; first += kPerHolder) {
        std::vector<std::string> args = {
            argv[0], "--hold", std::to_string(first),
            std::to_string(std::min(kPerHolder, devicesTotal - first))};
        for (auto& n : nodes)
            args.push_back(std::to_string(n->Port()));
        holders.push_back(std::make_unique<Child>(args, true));
    }
    for (auto& h : holders) {
        if (h->FirstLine().rfind("ready", 0) != 0) {
            std::fprintf(stderr, "device holder failed: %s\n", h->FirstLine().c_str());
            return 1;
        }
    }
    const double loginSeconds = std::chrono::duration<double>(Clock::now() - loginStart).count();
    // Let memory settle and Redis take every presence write.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long long redisAfter = redis.InfoField("used_memory");

    std::printf("idle devices: %zu on %zu nodes (logged in in %.2f s, %.0f logins/s)\n",
                devicesTotal, nodes.size(), loginSeconds,
                static_cast<double>(devicesTotal) / loginSeconds);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const long after = RssKib(nodes[i]->Pid());
        const double links = static_cast<double>(devicesTotal) / static_cast<double>(nodes.size());
        std::printf("  node %zu RSS: %ld KiB before, %ld KiB with ~%.0f links: %.2f KiB per link\n",
                    i, rssBefore[i], after, links,
                    static_cast<double>(after - rssBefore[i]) / links);
    }
    std::printf("Redis used_memory: %lld bytes before, %lld after: %.0f bytes per device\n",
                redisBefore, redisAfter,
                static_cast<double>(redisAfter - redisBefore) / static_cast<double>(devicesTotal));

    if (!ReportDeviceList(io, *nodes[0], settings->queries, devicesTotal))
        return 1;

    // 3. Call set-ups per second, with the idle devices still online.
    if (!ReportCallRate(io, nodes, redis, static_cast<double>(settings->rateStart),
                        std::chrono::seconds(settings->stepSeconds), settings->targetsPerNode))
        return 1;
    return 0;
}
