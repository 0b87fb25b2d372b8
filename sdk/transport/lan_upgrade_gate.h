// What a LAN service answers a complete upgrade request head: the WebSocket checks of the
// handshake, then who may upgrade. A browser page on the same network could reach the service
// as well as a native client can, and a browser always says which page it runs for: any request
// with an `Origin` field is refused (native clients send none). A service with a LAN key takes
// only a request that proves the key (lan_key_proof.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace velanti {

enum class LanUpgradeVerdict {
    Accept,       // answer 101
    BadRequest,   // 400: not a WebSocket upgrade request this service takes
    Forbidden,    // 403: the request came from a browser page (it has an Origin field)
    Unauthorized, // 401: no valid proof of the service's key
};

struct LanUpgradeDecision {
    LanUpgradeVerdict verdict = LanUpgradeVerdict::BadRequest;
    std::string_view key;    // Accept: the Sec-WebSocket-Key text, a view into the head
    bool proofGiven = false; // Unauthorized: the request carried a bearer token
    const char* reason = ""; // for the diagnostic log; never holds a token or key
};

// Judges `head` (the request up to and including its blank line). `lanKey` empty: no key is
// asked for. `nowSeconds`: seconds since 1970, for the proof's expiry.
LanUpgradeDecision JudgeLanUpgrade(std::string_view head, std::string_view lanKey,
                                   int64_t nowSeconds);

// The whole answer head of a refusal. RFC 6750 §3: a 401 names the scheme and realm, and adds
// error="invalid_token" when a token was given.
std::string_view LanUpgradeRefusal(const LanUpgradeDecision& decision);

} // namespace velanti
