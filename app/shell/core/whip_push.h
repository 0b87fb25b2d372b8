// The desktop program's WHIP exchange with the endpoint (RFC 9725, client side), between the
// window thread, SDK threads and the HTTP client's thread. The token travels only in request
// headers: no log line, diagnostic line or window text carries it.
#pragma once

#include "whip/whip_client.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <string>
#include <vector>

namespace velanti::app {

struct ShellShared;

// Window thread, before the publisher is created: the STUN/TURN servers the endpoint announces in
// reply to OPTIONS, waiting at most `wait` (none when it does not answer in time or refuses).
std::vector<whip::IceServer> QueryWhipIceServers(const std::string& url, const std::string& token,
                                                 std::chrono::milliseconds wait);

// Any thread (the SDK's, with the publisher's offer): POSTs the offer to the push's URL with its
// token; the reply is handled by HandleWhipOfferReply on the HTTP client's thread.
void SendWhipOffer(ShellShared& shared, const QByteArray& offer);

// HTTP client thread: a "201 Created" answer is applied to the publisher (or kept until the
// window stores it) and logged as the answer, and its session URL kept for the DELETE; a 201
// that arrives after the push stopped has its session DELETEd at once; any other reply is
// logged with its status and never applied, and a reply refused because it leads from https://
// to http:// is logged as such.
void HandleWhipOfferReply(ShellShared& shared, const whip::Reply& reply);

// Window thread: DELETEs the session the endpoint created, if any, and forgets it. Waits at
// most `wait` for the reply (0: returns at once; the reply is logged when it comes).
void EndWhipSession(ShellShared& shared, std::chrono::milliseconds wait);

// Any thread: DELETEs the session at `location` (nothing when empty), with the token only when
// `location` is on the endpoint's origin, logging the outcome to `window`; waits at most `wait`
// for the reply.
void DeleteWhipSession(QObject* window, const whip::Endpoint& endpoint, const std::string& location,
                       std::chrono::milliseconds wait);

} // namespace velanti::app
