// STUN/TURN servers a WHIP endpoint announces in Link header lines (RFC 9725 section 4.6,
// link syntax of RFC 8288 section 3):
//
//   Link: <stun:stun.example.net>; rel="ice-server"
//   Link: <turn:turn.example.net?transport=udp>; rel="ice-server";
//         username="user"; credential="secret"; credential-type="password"
//
// One header line may also carry several links separated by commas.
#pragma once

#include <string>
#include <vector>

namespace velanti::whip {

struct IceServer {
    std::string url; // "stun:...", "turn:..." or "turns:..."
    std::string username;
    std::string credential; // a secret: never logged
};

// The ice-server links of the given Link header values, in order. Links with another relation,
// a URI of another scheme, a credential-type other than "password", or broken syntax are left
// out; nothing here throws on malformed input. At most `limit` servers are returned.
std::vector<IceServer> ParseIceServerLinks(const std::vector<std::string>& linkValues,
                                           size_t limit = 20);

} // namespace velanti::whip
