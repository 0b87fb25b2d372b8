// Scenario: velanti-platform as several nodes sharing one redis-server (all real programs, each
// in its own process, on loopback).
//
// 1. Call set-up through the platform, same node against across nodes, in the same run: the
//    time from a caller's SIG_CALL to the device holding the caller's answer (call, connect
//    request, offer, answer: every record the platform relays for a call). Median of --calls.
// 2. --nodes nodes holding --devices idle logged-in devices in all: resident memory per link on
//    each node, Redis memory per device, and the latency of the whole device list from one node.
//
//   velanti_cluster_bench [--devices N] [--nodes K] [--calls C] [--queries Q] [--program PATH]
#include "idle_device.h"
#include "record.h"

#include <hiredis/hiredis.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace velanti::platform;

namespace {

long RssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

std::uint16_t FreePort() {
    net::io_context io;
    Tcp::acceptor a(io, Tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// A child process; its standard output is read up to the first line when `readFirstLine` is set.
struct Child {
    pid_t pid = -1;
    std::string firstLine;

    Child(std::vector<std::string> args, bool readFirstLine) {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + args[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char c;
        while (readFirstLine && read(out[0], &c, 1) == 1 && c != '\n')
            firstLine.push_back(c);
        close(out[0]);
    }
    ~Child() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

struct Redis {
    std::uint16_t port = FreePort();
    Child process{{"/usr/bin/redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1",
                   "--save", "", "--appendonly", "no", "--logfile", "/dev/null"},
                  false};

    Redis() {
        for (int i = 0; i < 100; ++i) {
            if (InfoField("used_memory") > 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("redis-server did not start");
    }

    long long InfoField(const std::string& name) const {
        redisContext* c = redisConnect("127.0.0.1", port);
        long long value = -1;
        if (c && !c->err) {
            if (auto* r = static_cast<redisReply*>(redisCommand(c, "INFO memory"))) {
                if (r->type == REDIS_REPLY_STRING) {
                    const std::string text(r->str, r->len);
                    const auto at = text.find(name + ":");
                    if (at != std::string::npos)
                        value = std::stoll(text.substr(at + name.size() + 1));
                }
                freeReplyObject(r);
            }
        }
        if (c)
            redisFree(c);
        return value;
    }
};

struct Node {
    std::unique_ptr<Child> process;
    std::uint16_t port = 0;

    Node(const std::string& program, const Redis& redis, const std::string& name) {
        process = std::make_unique<Child>(
            std::vector<std::string>{program, "--port", "0", "--log-level", "warn", "--redis",
                                     "127.0.0.1:" + std::to_string(redis.port), "--node-id", name,
                                     "--lease", "8", "--max-connections", "100000"},
            true);
        const auto colon = process->firstLine.rfind(':');
        if (colon == std::string::npos)
            throw std::runtime_error("no port line from node " + name);
        port = static_cast<std::uint16_t>(std::stoi(process->firstLine.substr(colon + 1)));
    }
    Tcp::endpoint Endpoint() const { return {net::ip::make_address("127.0.0.1"), port}; }
};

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

using IdleDevice = velanti::platform::bench::IdleDevice;

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

// Every link is a descriptor here and in the nodes (which inherit the limit).
void RaiseFdLimits(std::size_t needed) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    if (rl.rlim_max < needed) {
        rlimit higher{needed, needed};
        if (setrlimit(RLIMIT_NOFILE, &higher) == 0)
            return;
    }
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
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
    std::size_t started = 0, done = 0, failed = 0;
    constexpr std::size_t kWindow = 256;
    std::function<void()> startNext = [&] {
        if (started >= count)
            return;
        const auto n = first + static_cast<std::uint32_t>(++started);
        auto d = std::make_shared<IdleDevice>(io, PeerUuid{{0xBE000000u | n, n, 0x1234, n}});
        idle.push_back(d);
        d->Start(nodes[n % nodes.size()], [&](bool ok) {
            ++done;
            failed += ok ? 0 : 1;
            startNext();
        });
    };
    for (std::size_t i = 0; i < kWindow; ++i)
        startNext();
    while (done < count)
        io.run_one();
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

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && !std::strcmp(argv[1], "--hold"))
        return HoldDevices(argc, argv);
    std::size_t devicesTotal = 30000;
    std::size_t nodeCount = 3;
    std::size_t calls = 20;
    std::size_t queries = 100;
    std::string program = VELANTI_PLATFORM_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--devices"))
            devicesTotal = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--nodes"))
            nodeCount = std::max<std::size_t>(2, std::stoul(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--calls"))
            calls = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--queries"))
            queries = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--program"))
            program = argv[i + 1];
    }
    RaiseFdLimits(devicesTotal + 4096);
    std::signal(SIGPIPE, SIG_IGN);

    Redis redis;
    std::vector<std::unique_ptr<Node>> nodes;
    for (std::size_t i = 0; i < nodeCount; ++i)
        nodes.push_back(std::make_unique<Node>(program, redis, "bench-" + std::to_string(i)));
    // Each node learns of the others at its next lease renewal (a quarter of 8 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    net::io_context io(1);

    ReportCallSetup(io, nodes, calls);

    // 2. Idle devices spread over the nodes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<long> rssBefore;
    for (auto& n : nodes)
        rssBefore.push_back(RssKib(n->process->pid));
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
            args.push_back(std::to_string(n->port));
        holders.push_back(std::make_unique<Child>(args, true));
    }
    for (auto& h : holders) {
        if (h->firstLine.rfind("ready", 0) != 0) {
            std::fprintf(stderr, "device holder failed: %s\n", h->firstLine.c_str());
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
        const long after = RssKib(nodes[i]->process->pid);
        const double links = static_cast<double>(devicesTotal) / static_cast<double>(nodes.size());
        std::printf("  node %zu RSS: %ld KiB before, %ld KiB with ~%.0f links: %.2f KiB per link\n",
                    i, rssBefore[i], after, links,
                    static_cast<double>(after - rssBefore[i]) / links);
    }
    std::printf("Redis used_memory: %lld bytes before, %lld after: %.0f bytes per device\n",
                redisBefore, redisAfter,
                static_cast<double>(redisAfter - redisBefore) / static_cast<double>(devicesTotal));

    if (!ReportDeviceList(io, *nodes[0], queries, devicesTotal))
        return 1;
    return 0;
}
