// Who may open a link: the checks on a WebSocket upgrade request before it is accepted. The
// request's Origin (a browser's page) must be one the operator allows, and, with access tokens
// configured, the request must carry a valid one: as "Authorization: Bearer <token>" (RFC 6750
// section 2.1), or, for browsers, which cannot set that header on a WebSocket, as the
// `access_token` query parameter of the request target (section 2.3).
#pragma once

#include "auth/grants.h"
#include "auth/token_verifier.h"

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velanti::platform {

struct AccessPolicy {
    std::shared_ptr<const TokenVerifier> verifier; // none: no tokens are checked
    std::vector<std::string> allowedOrigins;       // exact matches; empty: no Origin is allowed
    // The platform serves the viewer page: a page it served may link back to it (the Origin is
    // the request's own scheme and Host).
    bool allowPageOrigin = false;
};

struct UpgradeVerdict {
    enum class Outcome { Accept, Unauthorized, Forbidden };
    Outcome outcome = Outcome::Accept;
    Grants grants;           // with Accept
    bool tokenGiven = false; // with Unauthorized: a token was presented (RFC 6750 invalid_token)
    const char* reason = ""; // with a refusal, for the log; never the token itself
};

using UpgradeRequest = boost::beast::http::request_header<>;

// `secure`: the request came over TLS (the page's origin is then https).
UpgradeVerdict CheckUpgrade(const UpgradeRequest& request, const AccessPolicy& policy,
                            std::chrono::system_clock::time_point now, bool secure = false);

// The token a request presents, in either form. Nothing when it presents none; `malformed` is
// set when it presents something that cannot be a token (two tokens, a bad percent escape).
std::optional<std::string> PresentedToken(const UpgradeRequest& request, bool& malformed);

// The WWW-Authenticate value of a 401 answer (RFC 6750 section 3).
const char* BearerChallenge(bool tokenGiven);

} // namespace velanti::platform
