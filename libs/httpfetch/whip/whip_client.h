// The HTTP half of WHIP publishing (RFC 9725) for a client whose offer already holds all its
// candidates: ask the endpoint for its STUN/TURN servers (OPTIONS), POST the SDP offer and take
// the answer from a "201 Created" reply with the session's Location, DELETE the session at the
// end. Every request carries the Bearer token when there is one; the token and TURN credentials
// never appear in any text this module produces.
//
// All requests go through httpfetch (which must be started with libFetch_curl_init). Each
// function returns 0 when the request is queued, and then calls `done` exactly once on the
// HTTP client's thread (also when the client shuts down: outcome Cancelled); otherwise it
// returns httpfetch's error code and never calls `done`.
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
    Cancelled,  // the HTTP client shut down first
};

struct Reply {
    Outcome outcome = Outcome::NoReply;
    int status = 0;
    std::string answer;                // the offer's SDP answer (Done only)
    std::string location;              // the session URL, absolute (offer, Done; may be empty)
    std::vector<IceServer> iceServers; // from Link ice-server lines (offer and OPTIONS)
    std::string error;                 // transport reason (NoReply)
};

using Done = std::function<void(const Reply&)>;

// OPTIONS to the endpoint: the servers an endpoint announces before the offer is made (the only
// way they can reach an offer that is complete before it is sent). A refusal is harmless.
int QueryIceServers(const Endpoint& endpoint, Done done);

// POST of the offer (Content-Type application/sdp). Redirects 307/308 are followed with the
// offer; the Location is resolved against the URL that finally answered.
int PostOffer(const Endpoint& endpoint, const std::string& offer, Done done);

// DELETE of the session at `location`, with the endpoint's token.
int DeleteSession(const std::string& location, const std::string& token, Done done);

// A one-line account for logs: what happened, the status, the servers' URLs (never their
// credentials), never the token.
std::string Describe(const char* step, const Reply& reply);

} // namespace velanti::whip
