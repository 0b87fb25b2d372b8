// The desktop program's WHIP exchange with the endpoint (RFC 9725, client side), between the
// window thread, SDK threads and the HTTP client's thread. The token travels only in request
// headers: no log line, diagnostic line or window text carries it.
#pragma once

#include "whip/whip_client.h"

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace velanti::app {

struct ShellShared;

// Every call into the HTTP client (requests, shut-down) is made on the window thread, as its
// header asks; replies come on the client's thread and hand work back to the window thread
// through queued calls on `window` (dropped if the window is gone).

// Window thread, before the publisher is created: asks for the STUN/TURN servers the endpoint
// announces in reply to OPTIONS and returns at once. `done` runs later on the window thread with
// the servers (none when the endpoint refuses or cannot be reached); the caller bounds the wait.
void QueryWhipIceServers(QObject* window, const std::string& url, const std::string& token,
                         std::function<void(std::vector<whip::IceServer>)> done);

// Window thread (the SDK raises the publisher's offer on its threads; the handler queues it to the
// window): POSTs the offer to the push's URL with its token; the reply is handled by
// HandleWhipOfferReply on the HTTP client's thread.
void SendWhipOffer(ShellShared& shared, const QByteArray& offer);

// HTTP client thread: a "201 Created" answer is applied to the publisher (or kept until the
// window stores it) and logged as the answer, and its session URL kept for the DELETE; a 201
// that arrives after the push stopped has its session DELETEd (queued to the window thread,
// which sends it at once); any other reply is
// logged with its status and never applied, and a reply refused because it leads from https://
// to http:// is logged as such.
void HandleWhipOfferReply(ShellShared& shared, const whip::Reply& reply);

// Window thread: DELETEs the session the endpoint created, if any, and forgets it. Waits at
// most `wait` for the reply (0: returns at once; the reply is logged when it comes). `ended` as
// for DeleteWhipSession; it does not run when there is no session.
void EndWhipSession(ShellShared& shared, std::chrono::milliseconds wait,
                    std::function<void()> ended = {});

// Window thread: DELETEs the session at `location` (nothing when empty), with the token only when
// `location` is on the endpoint's origin, logging the outcome to `window` (may be null: not
// logged); waits at most `wait` for the reply (0: returns at once). `ended`, when given, runs on
// the window thread once the reply came or the request could not be sent.

void DeleteWhipSession(QObject* window, const whip::Endpoint& endpoint, const std::string& location,
                       std::chrono::milliseconds wait, std::function<void()> ended = {});

// Whether a session the endpoint created is open (its DELETE not yet sent). Any thread.
bool HasWhipSession(ShellShared& shared);

} // namespace velanti::app
