/*
 * Decides whether a WebSocket upgrade may go ahead. CheckUpgrade first rejects any Origin header
 * outside the policy. Only when a verifier is set does it ask PresentedToken for a single bearer
 * token and pass it, with the given time, to the verifier. PresentedToken collects tokens from
 * every Bearer Authorization header and every access_token query pair, and flags a second token or
 * a bad percent escape as malformed. The tokenGiven flag in each verdict feeds BearerChallenge,
 * which picks the WWW-Authenticate value for a 401.
 */
#include "auth/upgrade_check.h"

#include "hex_digit.h"
#include "web/page_origin.h"

#include <algorithm>

namespace velanti::platform {

namespace http = boost::beast::http;

namespace {

// application/x-www-form-urlencoded decoding of one query value; nothing for a bad escape.
std::optional<std::string> DecodeQueryValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] != '%') {
            out.push_back(text[i]);
        } else {
            // A '%' needs two more characters: in "a%4" (i=1, size 3) the check 3 >= 3 fails the
            // whole value.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // Two hex digits make one byte: "%2F" gives 2*16+15 = 47, a '/'.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        }
    }
    return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Setting bit 0x20 folds ASCII upper-case letters onto lower case, so "bearer" and
               // "BEARER" both match.
               return (x | 0x20) == (y | 0x20);
           });
}

} // namespace

std::optional<std::string> PresentedToken(const UpgradeRequest& request, bool& malformed) {
    malformed = false;
    std::optional<std::string> token;
    // Every presented token passes through here. The last one is kept, but any earlier one marks
    // the request malformed, so two tokens are refused rather than one being picked.
    auto present = [&](std::string value) {
        if (token)
            malformed = true; // RFC 6750 section 2: one method, once
        token = std::move(value);
    };
    // RFC 6750 section 2.1: credentials = "Bearer" 1*SP b64token.
    const auto authorizations = request.equal_range(http::field::authorization);
    for (auto it = authorizations.first; it != authorizations.second; ++it) {
        const auto raw = it->value();
        const std::string_view value(raw.data(), raw.size());
        constexpr std::string_view kScheme = "Bearer";
        // A space must follow the scheme name, so a bare "Bearer" or "Bearerx" is skipped as
        // another scheme rather than counted as malformed.
        if (value.size() <= kScheme.size() || !EqualsIgnoringCase(value.substr(0, 6), kScheme) ||
            value[kScheme.size()] != ' ')
            continue; // another scheme is no bearer token
        std::string_view rest = value.substr(kScheme.size());
        // Extra spaces are skipped: "Bearer   abc" presents "abc". A value of only spaces leaves
        // rest empty, through the min with its size, and presents an empty token.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        present(std::string(rest));
    }
    // Section 2.3: the query component, "access_token=" and the form-encoded token.
    const auto rawTarget = request.target();
    const std::string_view target(rawTarget.data(), rawTarget.size());
    if (const auto q = target.find('?'); q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        // A fragment is not part of the query, so it is cut off before the split on '&'.
        query = query.substr(0, query.find('#'));
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            constexpr std::string_view kName = "access_token=";
            // The name match is exact and case-sensitive; "x_access_token=abc" does not start with
            // it.
            if (pair.starts_with(kName)) {
                auto decoded = DecodeQueryValue(pair.substr(kName.size()));
                if (!decoded) {
                    malformed = true;
                    // An undecodable value still counts as presented, as an empty token, so
                    // CheckUpgrade reports a malformed presentation rather than a missing token.
                    decoded = std::string();
                }
                present(std::move(*decoded));
            }
            if (amp == std::string_view::npos)
                break;
            query.remove_prefix(amp + 1);
        }
    }
    return token;
}

const char* BearerChallenge(bool tokenGiven) {
    return tokenGiven ? R"(Bearer realm="velanti", error="invalid_token")"
                      : R"(Bearer realm="velanti")";
}

UpgradeVerdict CheckUpgrade(const UpgradeRequest& request, const AccessPolicy& policy,
                            std::chrono::system_clock::time_point now, bool secure) {
    using Outcome = UpgradeVerdict::Outcome;
    // Browsers always send Origin; native clients send none. A page may only open a link from
    // an origin the operator named, whatever token it holds.
    const auto origins = request.equal_range(http::field::origin);
    // Every Origin header must pass. A request with none, as from a native client, skips this
    // loop.
    for (auto it = origins.first; it != origins.second; ++it) {
        const std::string_view origin(it->value().data(), it->value().size());
        if (std::find(policy.allowedOrigins.begin(), policy.allowedOrigins.end(), origin) ==
                policy.allowedOrigins.end() &&
            !(policy.allowPageOrigin &&
              IsPageOrigin(origin, request, secure, policy.verifier != nullptr)))
            return {Outcome::Forbidden, {}, false, "origin not allowed"};
    }
    // Without a verifier, no token is read at all, and any request past the origin check is
    // accepted with Grants::Anyone().
    if (!policy.verifier)
        return {Outcome::Accept, Grants::Anyone(), false, ""};

    bool malformed = false;
    const auto token = PresentedToken(request, malformed);
    if (!token)
        return {Outcome::Unauthorized, {}, false, "no access token"};
    // This is tested after the absence check. From here on tokenGiven is true, so the challenge
    // carries invalid_token.
    if (malformed)
        return {Outcome::Unauthorized, {}, true, "malformed token presentation"};
    auto verdict = policy.verifier->Verify(*token, now);
    // A refused token yields the verifier's own refusal text as the logged reason.
    if (!verdict.grants)
        return {Outcome::Unauthorized, {}, true, verdict.refusal};
    return {Outcome::Accept, std::move(*verdict.grants), true, ""};
}

} // namespace velanti::platform
