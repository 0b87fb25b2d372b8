// A WebSocket connection of one device or caller (the only file that sees Beast's WebSocket).
#pragma once

#include "link.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace velanti::platform {

struct SessionLimits {
    std::chrono::seconds handshake_timeout{10};
    std::chrono::seconds idle_timeout{40};
    std::size_t max_queue_bytes = 1u << 20;
};

// What a session reports to its owner, on the I/O thread.
class SessionOwner {
public:
    virtual ~SessionOwner() = default;
    virtual void on_open(const std::shared_ptr<Link>& link) = 0;
    // The upgrade failed or timed out; the session is gone without ever being open.
    virtual void on_upgrade_failed() = 0;
    virtual void on_record(Link& link, std::span<const std::uint8_t> payload) = 0;
    // Exactly once per session, after the upgrade failed or the link ended; never from inside
    // a call into the link.
    virtual void on_closed(Link& link) = 0;
};

// Starts the upgrade on an accepted socket; with `tls`, a TLS handshake with that context comes
// first (wss). The session keeps itself alive through its pending operations; the owner keeps a
// reference from on_open until on_closed. A failed TLS handshake reports on_upgrade_failed.
void start_session(boost::asio::ip::tcp::socket socket, SessionOwner& owner,
                   const SessionLimits& limits, boost::asio::ssl::context* tls = nullptr);

// Hard close for shutdown: the socket is closed at once, pending operations end.
void abort_session(Link& link);

} // namespace velanti::platform
