// How the platform reads a link: a record arrives whole however the client frames it (an idle
// link waits for a frame's header without a buffer, then reads the message), and a connection
// that does not finish its upgrade is closed after the handshake time.
#include "platform_harness.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velanti::platform::testing {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;
using namespace std::chrono_literals;

const Tcp::endpoint Loopback(std::uint16_t port) {
    return {net::ip::make_address("127.0.0.1"), port};
}

// Runs `io` until `done` or `timeout`; true when done.
bool RunUntil(net::io_context& io, const bool& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        io.run_one_until(deadline);
    }
    return done;
}

// A client that sends frames exactly as a case lays them out.
struct FramingClient {
    net::io_context io;
    websocket::stream<Tcp::socket> ws{io};

    explicit FramingClient(std::uint16_t port) {
        ws.next_layer().connect(Loopback(port));
        ws.handshake("127.0.0.1", "/");
        ws.binary(true);
    }

    // The next binary message, or nothing within `timeout`.
    std::optional<Bytes> Receive(std::chrono::milliseconds timeout) {
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code result;
        ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        if (!RunUntil(io, done, timeout) || result)
            return std::nullopt;
        const auto data = buffer.cdata();
        const auto* p = static_cast<const std::uint8_t*>(data.data());
        return Bytes(p, p + data.size());
    }
};

TEST(LinkFraming, ARecordIsReadWholeHoweverItIsFramed) {
    struct Case {
        const char* name;
        std::function<void(FramingClient&, const Bytes&)> send;
    };
    const auto part = [](const Bytes& b, std::size_t from, std::size_t to) {
        return net::buffer(b.data() + from, to - from);
    };
    const Case cases[] = {
        {"one frame", [](FramingClient& c, const Bytes& r) { c.ws.write(net::buffer(r)); }},
        {"three fragments",
         [&](FramingClient& c, const Bytes& r) {
             c.ws.write_some(false, part(r, 0, 1));
             c.ws.write_some(false, part(r, 1, r.size() / 2));
             c.ws.write_some(true, part(r, r.size() / 2, r.size()));
         }},
        {"a ping between fragments",
         [&](FramingClient& c, const Bytes& r) {
             c.ws.write_some(false, part(r, 0, 10));
             c.ws.ping({});
             c.ws.write_some(true, part(r, 10, r.size()));
         }},
        {"an empty fragment first",
         [&](FramingClient& c, const Bytes& r) {
             c.ws.write_some(false, part(r, 0, 0));
             c.ws.write_some(true, part(r, 0, r.size()));
         }},
        {"after an empty message",
         [](FramingClient& c, const Bytes& r) {
             c.ws.write(net::const_buffer{});
             c.ws.write(net::buffer(r));
         }},
        {"after a text message",
         [](FramingClient& c, const Bytes& r) {
             c.ws.text(true);
             c.ws.write(net::buffer(std::string("hello")));
             c.ws.binary(true);
             c.ws.write(net::buffer(r));
         }},
    };
    RunningPlatform platform;
    std::uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramingClient client(platform.Port());
        const PeerUuid id{{0xF4A30000u, ++n, 0x1234, n}};
        c.send(client, BuildLogin(id));
        const auto reply = client.Receive(3s);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->size(), record::kLoginReplySize);
        EXPECT_EQ(ReadU32(*reply, 4), static_cast<std::uint32_t>(SIG_LOGIN_REPLY));
        EXPECT_EQ(ReadUuid(*reply, 8), id);
        EXPECT_EQ(ReadU32(*reply, 24), 0u);
    }
}

TEST(LinkFraming, AnUnfinishedUpgradeIsClosedAfterTheHandshakeTime) {
    const std::string cases[] = {
        "",                                      // connects and sends nothing
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", // the request's fields never end
    };
    Options o;
    o.handshakeTimeout = 1s;
    RunningPlatform platform(o);
    for (const auto& sent : cases) {
        SCOPED_TRACE(sent.empty() ? "nothing sent" : "part of a request");
        net::io_context io;
        Tcp::socket socket(io);
        socket.connect(Loopback(platform.Port()));
        net::write(socket, net::buffer(sent));
        const auto start = std::chrono::steady_clock::now();
        // The platform sends nothing back: the read ends when it closes the connection.
        char byte = 0;
        bool closed = false;
        socket.async_read_some(net::buffer(&byte, 1),
                               [&](beast::error_code ec, std::size_t) { closed = bool(ec); });
        EXPECT_TRUE(RunUntil(io, closed, 5s));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    }
}

} // namespace
} // namespace velanti::platform::testing
