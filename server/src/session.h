// A WebSocket connection of one device or caller (the only file that sees Beast's WebSocket).
#pragma once

#include "auth/upgrade_check.h"
#include "link.h"
#include "web/web_root.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace velanti::platform {

struct SessionLimits {
    std::chrono::seconds handshakeTimeout{10};
    std::chrono::seconds idleTimeout{40};
    std::size_t maxQueueBytes = 1u << 20;
    // A link without an access token is closed when it has neither logged in nor called by
    // then (Link::engaged); zero: never.
    std::chrono::milliseconds loginTimeout{10000};
    // Origin and access-token checks of the upgrade; none: every upgrade is accepted.
    std::shared_ptr<const AccessPolicy> access;
    // Plain HTTP requests get the viewer page's files from here; none: they are refused.
    std::shared_ptr<const WebRoot> webRoot;
};

// What a session reports to its owner, on the I/O thread.
class SessionOwner {
public:
    virtual ~SessionOwner() = default;
    virtual void OnOpen(const std::shared_ptr<Link>& link) = 0;
    // The upgrade failed or timed out; the session is gone without ever being open.
    virtual void OnUpgradeFailed() = 0;
    virtual void OnRecord(Link& link, std::span<const std::uint8_t> payload) = 0;
    // Exactly once per session, after the upgrade failed or the link ended; never from inside
    // a call into the link.
    virtual void OnClosed(Link& link) = 0;
};

// Starts the upgrade on an accepted socket; with `tls`, a TLS handshake with that context comes
// first (wss). The upgrade request is read and checked against `limits.access`: a refused one
// is answered 401 or 403 and closed, never reaching the owner but as OnUpgradeFailed. The
// session keeps itself alive through its pending operations; the owner keeps a reference from
// OnOpen until OnClosed. A failed TLS handshake reports OnUpgradeFailed.
// `held` is kept until the session is gone (the connection's slot of its address).
void StartSession(boost::asio::ip::tcp::socket socket, SessionOwner& owner,
                  const SessionLimits& limits, boost::asio::ssl::context* tls = nullptr,
                  std::shared_ptr<void> held = {});

// Hard close for shutdown: the socket is closed at once, pending operations end.
void AbortSession(Link& link);

} // namespace velanti::platform
