// Scenario: the platform (the real program, in its own process) holding N logged-in idle
// links on loopback. Reports the platform's resident memory per link and the latency of a
// device list query while they are held.
//
//   velanti_platform_idle_links [--links N] [--queries Q] [--program PATH]
#include "idle_device.h"
#include "record.h"
#include "server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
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

struct Platform {
    pid_t pid = -1;
    std::uint16_t port = 0;

    explicit Platform(const std::string& program) {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {program, "--port", "0", "--log-level", "warn"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + program);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        close(out[0]);
        const auto colon = line.rfind(':');
        if (colon == std::string::npos)
            throw std::runtime_error("no port line from the platform: " + line);
        port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
    }
    ~Platform() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

using IdleDevice = velanti::platform::bench::IdleDevice;

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[i];
}

// Logs `links` devices in with a bounded number of upgrades in flight; they stay in `devices`.
// Returns how many logins failed.
std::size_t LogInIdleDevices(net::io_context& io, const Tcp::endpoint& server, std::size_t links,
                             std::vector<std::shared_ptr<IdleDevice>>& devices) {
    std::size_t started = 0, done = 0, failed = 0;
    constexpr std::size_t kWindow = 256;
    std::function<void()> startNext = [&] {
        if (started >= links)
            return;
        const auto n = static_cast<std::uint32_t>(++started);
        auto d = std::make_shared<IdleDevice>(io, PeerUuid{{0xBE000000u | n, n, 0x1234, n}});
        devices.push_back(d);
        d->Start(server, [&](bool ok) {
            ++done;
            failed += ok ? 0 : 1;
            startNext();
        });
    };
    for (std::size_t i = 0; i < kWindow; ++i)
        startNext();
    while (done < links)
        io.run_one();
    return failed;
}

// Device list latency: one querying link, the whole list (all records) per sample. Empty when
// a list does not hold `expected` devices.
std::vector<double> DeviceListMicros(net::io_context& io, const Tcp::endpoint& server,
                                     std::size_t queries, std::size_t expected) {
    websocket::stream<beast::tcp_stream> q(io);
    beast::get_lowest_layer(q).connect(server);
    q.handshake("127.0.0.1", "/");
    q.binary(true);
    q.read_message_max(1u << 20);
    const Bytes query = BuildDeviceListQuery();
    std::vector<double> micros;
    beast::flat_buffer b;
    for (std::size_t i = 0; i < queries; ++i) {
        const auto t0 = Clock::now();
        q.write(net::buffer(query));
        std::size_t listed = 0, total = 0;
        do {
            q.read(b);
            const auto data = b.cdata();
            const std::span bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
            total = ReadU32(bytes, record::kDeviceListTotal);
            listed += (bytes.size() - record::kDeviceListEntries) / kUuidSize;
            b.consume(b.size());
        } while (listed < total);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (listed != expected) {
            std::fprintf(stderr, "list has %zu devices, expected %zu\n", listed, expected);
            return {};
        }
    }
    return micros;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t links = 10000;
    std::size_t queries = 200;
    std::string program = VELANTI_PLATFORM_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--links"))
            links = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--queries"))
            queries = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--program"))
            program = argv[i + 1];
    }
    RaiseFdLimit();
    std::signal(SIGPIPE, SIG_IGN);

    Platform platform(program);
    net::io_context io(1);
    const Tcp::endpoint server(net::ip::make_address("127.0.0.1"), platform.port);
    // Let the platform settle before the baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rssBefore = RssKib(platform.pid);

    std::vector<std::shared_ptr<IdleDevice>> devices;
    const auto loginStart = Clock::now();
    const std::size_t failed = LogInIdleDevices(io, server, links, devices);
    const double loginSeconds = std::chrono::duration<double>(Clock::now() - loginStart).count();
    if (failed) {
        std::fprintf(stderr, "%zu of %zu logins failed\n", failed, links);
        return 1;
    }
    // Let the platform's memory settle with every link idle (reads stay pending meanwhile).
    io.restart();
    io.run_for(std::chrono::seconds(1));
    io.restart();
    const long rssAfter = RssKib(platform.pid);

    const std::vector<double> micros = DeviceListMicros(io, server, queries, links);
    if (micros.empty())
        return 1;

    std::printf("idle links:            %zu (logged in in %.2f s, %.0f logins/s)\n", links,
                loginSeconds, static_cast<double>(links) / loginSeconds);
    std::printf("platform RSS:          %ld KiB before, %ld KiB with the links\n", rssBefore,
                rssAfter);
    std::printf("RSS per link:          %.2f KiB\n",
                static_cast<double>(rssAfter - rssBefore) / static_cast<double>(links));
    std::printf("device list (%zu ids, %zu samples): p50 %.0f us, p99 %.0f us\n", links, queries,
                Percentile(micros, 0.50), Percentile(micros, 0.99));
    return 0;
}
