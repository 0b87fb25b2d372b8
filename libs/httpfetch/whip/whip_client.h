// The HTTP half of WHIP publishing (RFC 9725) for a client whose offer already holds all its
// candidates: ask the endpoint for its STUN/TURN servers (OPTIONS), POST the SDP offer and take
// the answer from a "201 Created" reply with the session's Location, DELETE the session at the
// end. The Bearer token goes only to the endpoint's origin (see request_target.h): a redirect or a
// session URL on another origin gets its request without it, and a session that would continue
// from https:// to http:// is given up (Outcome::Insecure). The token and TURN credentials never
// appear in any text this module produces.
//
// All requests go through httpfetch (which must be started with libFetch_curl_init). Each
// function returns 0 when the request is queued, and then calls `done` exactly once on the
// HTTP client's thread (also when the client shuts down: outcome Cancelled); otherwise it
// returns httpfetch's error code and never calls `done`. A request this module refuses to send
// (Outcome::Insecure) returns 0 and has `done` called at once, on the calling thread.
#pragma once

#include "ice_server_links.h"

#include <functional>
#include <string>
#include <vector>

namespace velanti::whip {

struct Endpoint {
    std::string url;   // the WHIP endpoint URL, http:// or https://
    std::string token; // Bearer token; empty for none
};

enum class Outcome {
    Done,       // the reply the step expects: 201 for the offer, 2xx for OPTIONS and DELETE
    NotCreated, // a 2xx other than 201 to the offer: no session was created
    Refused,    // a non-2xx status (401 for a wrong token, 4xx/5xx ...)
    NoReply,    // refused connection, time-out, TLS failure, ...
    TooLarge,   // the reply's body was larger than httpfetch's reply limit: nothing of it is used
    Cancelled,  // the HTTP client shut down first
    Insecure,   // refused by this client: the endpoint is https:// and a redirect or the session
                // URL leads to http:// (nothing is sent there), or the session URL is unusable
};

struct Reply {
    Outcome outcome = Outcome::NoReply;
    int status = 0;
    std::string answer;                // the offer's SDP answer (Done only)
    std::string location;              // the session URL, absolute (offer, Done; may be empty)
    std::vector<IceServer> iceServers; // from Link ice-server lines (offer and OPTIONS)
    std::string error; // transport reason (NoReply, TooLarge), what was refused (Insecure)
};

using Done = std::function<void(const Reply&)>;

// OPTIONS to the endpoint: the servers an endpoint announces before the offer is made (the only
// way they can reach an offer that is complete before it is sent). A refusal is harmless.
int QueryIceServers(const Endpoint& endpoint, Done done);

// POST of the offer (Content-Type application/sdp). Redirects 307/308 are followed with the
// offer (with the token only while they stay on the endpoint's origin; never from https:// to
// http://); the Location is resolved against the URL that finally answered. A 201 whose session
// URL leads from an https:// endpoint to http:// is Insecure: its answer is not handed over.
int PostOffer(const Endpoint& endpoint, const std::string& offer, Done done);

// DELETE of the session at `location` (absolute), with the endpoint's token only when `location`
// lies on the endpoint's origin; refused (Insecure, nothing sent) when the endpoint is https://
// and `location` http://.
int DeleteSession(const Endpoint& endpoint, const std::string& location, Done done);

// A one-line account for logs: what happened, the status, the servers' URLs (never their
// credentials), never the token.
std::string Describe(const char* step, const Reply& reply);

} // namespace velanti::whip
