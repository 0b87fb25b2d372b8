// One client connection as the router sees it: a place to send records, and the identities
// the connection has earned. Everything runs on the server's one I/O thread.
#pragma once

#include "auth/grants.h"
#include "peer_uuid.h"
#include "record.h"
#include "token_bucket.h"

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

    // What its access token allows, set before the link opens; Anyone() without tokens.
    Grants grants;
    // Identities this connection may act as; kept by Registry alone.
    std::optional<PeerUuid> device;
    std::vector<PeerUuid> callers; // oldest first

    // Calls, device lists and logins this connection may still ask for now; kept by Router.
    TokenBucket callBudget;
    TokenBucket listBudget;
    TokenBucket loginBudget;
    // Set by Router once the link has logged in or placed a call: a link without a token that
    // does neither in time is closed by its session.
    bool engaged = false;
};

} // namespace velanti::platform
