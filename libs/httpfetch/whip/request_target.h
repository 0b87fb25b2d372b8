// Where the requests of one WHIP session may go, and which of them carry its Bearer token.
//
// The token belongs to the endpoint's origin (RFC 6454: scheme, host and port): only requests to
// that origin carry it. The session URL an endpoint names in its Location may lie on another
// origin (a media server behind an ingest front end); that DELETE goes without the token. A
// session whose endpoint was reached over https:// never continues over http://: its offer reply
// is not used and nothing is sent there.
#pragma once

#include <string>

namespace velanti::whip {

enum class TargetRule {
    WithToken,    // the endpoint's own origin
    WithoutToken, // another origin, as secure as the endpoint's (or both plain http://)
    Refused,      // the endpoint is https:// and the target http://, or either is no http(s) URL
};

// The rule for a request to `target` (an absolute URL) in the session of the endpoint at
// `endpoint`. Schemes and host names compare without regard to case; a missing port is the
// scheme's default, so "https://h/" and "https://H:443/x" are one origin.
TargetRule RuleForTarget(const std::string& endpoint, const std::string& target);

} // namespace velanti::whip
