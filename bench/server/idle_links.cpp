// Scenario: the platform (the real program, in its own process) holding N logged-in idle
// links on loopback. Reports the platform's resident memory per link and the latency of a
// device list query while they are held.
//
//   velanti_platform_idle_links [--links N] [--queries Q] [--program PATH]
#include "idle_device.h"
#include "record.h"
#include "scenario_processes.h"
#include "server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace velanti::platform;
using namespace velanti::platform::bench;

namespace {

// Logs `links` devices in with a bounded number of upgrades in flight; they stay in `devices`.
// Returns how many logins failed.
std::size_t LogInIdleDevices(net::io_context& io, const Tcp::endpoint& server, std::size_t links,
                             std::vector<std::shared_ptr<IdleDevice>>& devices) {
    return LogInWindowed(
        io, links, 256,
        [&](std::size_t i) {
            const auto n = static_cast<std::uint32_t>(i + 1);
            return std::pair(
                std::make_shared<IdleDevice>(io, PeerUuid{{0xBE000000u | n, n, 0x1234, n}}),
                server);
        },
        devices);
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

    // One querying link asks for the whole list `queries` times in a row, beyond the default
    // per-link list budget.
    const Child platform({program, "--port", "0", "--log-level", "warn", "--list-burst",
                          std::to_string(queries + 1)},
                         true);
    net::io_context io(1);
    const Tcp::endpoint server(net::ip::make_address("127.0.0.1"), AnnouncedPort(platform));
    // Let the platform settle before the baseline.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long rssBefore = RssKib(platform.Pid());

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
    const long rssAfter = RssKib(platform.Pid());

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
