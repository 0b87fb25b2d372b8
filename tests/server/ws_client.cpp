/*
 * A WebSocket client for the platform tests, built on Boost.Beast, plus a bare upgrade probe and a
 * crowd of logged-in links. WsClient keeps its stream on a private io_context that runs only
 * inside RunUntil, which is called from Receive, WaitClosed and each write. A read is re-armed
 * after every message, so binary payloads pile up in the inbox and pings are answered while the
 * test waits. TryUpgrade sends a hand-written request and reads only the answer's header.
 * DeviceCrowd connects and logs in every link synchronously and then leaves them idle.
 */
#include "ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <stdexcept>

namespace velanti::platform::testing {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using Tcp = net::ip::tcp;

struct WsClient::Impl {
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
    // Holds binary payloads in arrival order; text messages are read but dropped.
    std::deque<Bytes> inbox;
    // Set by the first failed read, whether from a close frame or a reset, and never cleared.
    bool ended = false;

    // Each handler queues the next read, so one read is always pending; handlers run only inside
    // RunUntil.
    void Read() {
        ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                ended = true;
                return;
            }
            const auto data = buffer.cdata();
            const auto* p = static_cast<const std::uint8_t*>(data.data());
            if (ws.got_binary())
                inbox.emplace_back(p, p + data.size());
            // Empties the buffer so the next message does not land after this one's bytes.
            buffer.consume(buffer.size());
            Read();
        });
    }

    // Runs one handler at a time until done() holds or the deadline passes. If done() is already
    // true, no handler runs at all.
    template <class Done> void RunUntil(Done done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return;
            // run_one_for leaves the context stopped once it has no work, and it must be restarted
            // before it can run again.
            io.restart();
            io.run_one_for(deadline - now);
        }
    }

    // Blocks for up to 5 s. Read handlers may run meanwhile and fill the inbox. A timeout or a
    // write error throws.
    void Write(net::const_buffer data, bool binary) {
        ws.binary(binary);
        bool finished = false;
        beast::error_code result;
        ws.async_write(data, [&](beast::error_code ec, std::size_t) {
            result = ec;
            finished = true;
        });
        RunUntil([&] { return finished; }, std::chrono::seconds(5));
        if (!finished || result)
            throw std::runtime_error("websocket write failed");
    }
};

UpgradeRequestOptions WithBearer(const std::string& token) {
    return {"/", {{"Authorization", "Bearer " + token}}};
}

// Both failure paths return {0, ""}. The 5 s expiry covers the write and the header read.
UpgradeAnswer TryUpgrade(std::uint16_t port, const UpgradeRequestOptions& request) {
    net::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(Tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // Written by hand: Beast's own request type does not hold a field of 64 KB.
    std::string req = "GET " + request.target +
                      " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n";
    // Extra fields follow the WebSocket fields unchanged and in order; the blank line then ends
    // the header.
    for (const auto& [name, value] : request.fields)
        req += name + ": " + value + "\r\n";
    req += "\r\n";
    stream.expires_after(std::chrono::seconds(5));
    beast::error_code ec;
    net::write(stream, net::buffer(req), ec);
    if (ec)
        return {};
    beast::flat_buffer buffer;
    beast::http::response_parser<beast::http::string_body> parser;
    parser.skip(false);
    beast::http::read_header(stream, buffer, parser, ec);
    if (ec)
        return {};
    const auto& res = parser.get();
    return {static_cast<unsigned>(res.result_int()),
            std::string(res[beast::http::field::www_authenticate])};
}

WsClient::WsClient(std::uint16_t port, const UpgradeRequestOptions& request)
    : impl_(std::make_unique<Impl>()) {
    auto& tcpLayer = beast::get_lowest_layer(impl_->ws);
    tcpLayer.connect(Tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    impl_->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    impl_->ws.set_option(
        websocket::stream_base::decorator([fields = request.fields](websocket::request_type& req) {
            for (const auto& [name, value] : fields)
                req.insert(name, value);
        }));
    // 16u << 20 is 16,777,216 bytes; a longer message fails its read and ends the link.
    impl_->ws.read_message_max(16u << 20);
    // Synchronous, so a refused upgrade throws here. The first read is queued only after a
    // successful handshake.
    impl_->ws.handshake("127.0.0.1:" + std::to_string(port), request.target);
    impl_->Read();
}

WsClient::~WsClient() {
    beast::error_code ec;
    // Closes the socket without a close frame, so the server sees the link drop; errors are
    // ignored.
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

void WsClient::Send(const Bytes& record) {
    impl_->Write(net::buffer(record), true);
}

void WsClient::SendText(const std::string& text) {
    impl_->Write(net::buffer(text), false);
}

// A payload queued before the link ended is still returned. nullopt means the inbox was empty when
// the wait ended.
std::optional<Bytes> WsClient::Receive(std::chrono::milliseconds timeout) {
    impl_->RunUntil([&] { return !impl_->inbox.empty() || impl_->ended; }, timeout);
    if (impl_->inbox.empty())
        return std::nullopt;
    Bytes b = std::move(impl_->inbox.front());
    impl_->inbox.pop_front();
    return b;
}

bool WsClient::WaitClosed(std::chrono::milliseconds timeout) {
    impl_->RunUntil([&] { return impl_->ended; }, timeout);
    return impl_->ended;
}

struct DeviceCrowd::Impl {
    net::io_context io;
    // The links stay open for the crowd's lifetime, but nothing reads from them after the
    // constructor.
    std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> links;
};

// All logins are sent first, and the replies are then read link by link in the same order.
DeviceCrowd::DeviceCrowd(std::uint16_t port, const std::vector<PeerUuid>& ids)
    : impl_(std::make_unique<Impl>()) {
    const Tcp::endpoint server(net::ip::make_address("127.0.0.1"), port);
    for (const auto& id : ids) {
        auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(impl_->io);
        beast::get_lowest_layer(*ws).connect(server);
        ws->handshake("127.0.0.1", "/");
        ws->binary(true);
        ws->write(net::buffer(BuildLogin(id)));
        impl_->links.push_back(std::move(ws));
    }
    for (auto& ws : impl_->links) {
        beast::flat_buffer b;
        ws->read(b);
        const auto data = b.cdata();
        const std::span bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
        // A reply is accepted only when it is exactly kLoginReplySize bytes and its u32 at offset
        // 24 is 0.
        if (bytes.size() != record::kLoginReplySize || ReadU32(bytes, 24) != 0)
            throw std::runtime_error("login refused");
    }
}

DeviceCrowd::~DeviceCrowd() = default;

} // namespace velanti::platform::testing
