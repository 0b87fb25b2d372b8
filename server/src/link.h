// One client connection as the router sees it: a place to send records, and the identities
// the connection has earned. Everything runs on the server's one I/O thread.
#pragma once

#include "peer_uuid.h"
#include "record.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velanti::platform {

class Link {
public:
    virtual ~Link() = default;

    // Queues one record as a binary frame. A link that is closing ignores it; a link whose
    // queue would exceed its bound is dropped instead (a peer that does not read).
    virtual void Send(Bytes record) = 0;
    // Sends what is queued, then a close frame. The owner reports the end to the router
    // later, never from inside this call.
    virtual void Close() = 0;
    // For log lines: the remote address.
    virtual const std::string& Describe() const = 0;

    // Identities this connection may act as; kept by Registry alone.
    std::optional<PeerUuid> device;
    std::vector<PeerUuid> callers; // oldest first

    // Calls this connection may still place now; kept by Router.
    double callTokens = -1; // negative: not started
    std::chrono::steady_clock::time_point callTokensAt{};
};

} // namespace velanti::platform
