// A logged-in idle device for the platform's benchmarks: connects, upgrades, logs in, then keeps
// a read pending so the platform's pings are answered.
#pragma once

#include "record.h"

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velanti::platform::bench {

struct IdleDevice : std::enable_shared_from_this<IdleDevice> {
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws;
    boost::beast::flat_buffer buffer;
    PeerUuid id;
    // Called once, on the io_context's thread: logged in or not.
    std::function<void(bool)> onLogin;

    // With `accessToken`, the upgrade request carries it as "Authorization: Bearer <token>".
    IdleDevice(boost::asio::io_context& io, PeerUuid id, std::string accessToken = {})
        : ws(io), id(id) {
        if (!accessToken.empty())
            ws.set_option(boost::beast::websocket::stream_base::decorator(
                [field = "Bearer " + accessToken](boost::beast::websocket::request_type& req) {
                    req.set(boost::beast::http::field::authorization, field);
                }));
    }

    void Start(const boost::asio::ip::tcp::endpoint& server, std::function<void(bool)> done) {
        namespace beast = boost::beast;
        onLogin = std::move(done);
        beast::get_lowest_layer(ws).async_connect(
            server, [self = shared_from_this()](beast::error_code ec) {
                if (ec)
                    return self->Finish(false);
                self->ws.async_handshake("127.0.0.1", "/", [self](beast::error_code ec2) {
                    if (ec2)
                        return self->Finish(false);
                    self->ws.binary(true);
                    auto login = std::make_shared<Bytes>(BuildLogin(self->id));
                    self->ws.async_write(boost::asio::buffer(*login),
                                         [self, login](beast::error_code ec3, std::size_t) {
                                             if (ec3)
                                                 return self->Finish(false);
                                             self->Read();
                                         });
                });
            });
    }

    void Read() {
        ws.async_read(
            buffer, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                if (ec)
                    return self->Finish(false);
                const auto data = self->buffer.cdata();
                const std::span bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
                const bool ok = bytes.size() == record::kLoginReplySize && ReadU32(bytes, 24) == 0;
                self->buffer.consume(self->buffer.size());
                self->Finish(ok);
                self->Read();
            });
    }

    void Finish(bool ok) {
        if (auto done = std::exchange(onLogin, nullptr))
            done(ok);
    }
};

// Logs `count` devices in with at most `window` upgrades in flight: `make(n)` (n from 0) makes
// the n-th device and says where it logs in. The devices stay in `devices`. Runs `io` until every
// login has ended; returns how many failed.
template <class MakeDevice>
std::size_t LogInWindowed(boost::asio::io_context& io, std::size_t count, std::size_t window,
                          MakeDevice make, std::vector<std::shared_ptr<IdleDevice>>& devices) {
    std::size_t started = 0, done = 0, failed = 0;
    std::function<void()> startNext = [&] {
        if (started >= count)
            return;
        auto [device, server] = make(started++);
        devices.push_back(device);
        device->Start(server, [&](bool ok) {
            ++done;
            failed += ok ? 0 : 1;
            startNext();
        });
    };
    for (std::size_t i = 0; i < window; ++i)
        startNext();
    while (done < count)
        io.run_one();
    return failed;
}

} // namespace velanti::platform::bench
