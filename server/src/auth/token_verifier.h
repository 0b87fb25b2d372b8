// Checks the access tokens that clients present when they open a link: JSON Web Tokens
// (RFC 7519) signed with the operator's HS256 secret or the private half of an ES256 or RS256
// public key. libjwt checks the signature; the claims are checked here.
//
// The algorithm is fixed by the key, never chosen by the token: the secret only verifies HS256
// and the public key only the one algorithm of its type, so an HS256 token "signed" with the
// public key's text and an unsigned (`alg: none`) token are both refused.
#pragma once

#include "auth/grants.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velanti::platform {

class TokenVerifier {
public:
    // Longest token taken; the SDK sends at most this much.
    static constexpr std::size_t kMaxTokenSize = 8192;
    // Clocks of the issuer and the platform may differ this much for `exp` and `nbf`.
    static constexpr std::chrono::seconds kLeeway{30};

    struct Keys {
        std::string secret;       // HS256 when not empty
        std::string publicKeyPem; // ES256 (a P-256 key) or RS256 (RSA) when not empty
        std::string audience;     // when not empty, `aud` must name it
    };

    // Nothing, with `error` set, when no key is given or the public key is neither a P-256 nor
    // an RSA key of at least 2048 bits. The error text never holds key material.
    static std::unique_ptr<TokenVerifier> Make(Keys keys, std::string& error);
    ~TokenVerifier();
    TokenVerifier(const TokenVerifier&) = delete;
    TokenVerifier& operator=(const TokenVerifier&) = delete;

    struct Verdict {
        std::optional<Grants> grants; // set when the token is accepted
        const char* refusal = "";     // otherwise why, for the log; never the token itself
    };
    Verdict Verify(std::string_view token, std::chrono::system_clock::time_point now) const;

    // The algorithms accepted, for the start-up log line ("HS256", "HS256, ES256").
    std::string Algorithms() const;

private:
    explicit TokenVerifier(Keys keys);

    Keys keys_;
    std::string publicAlg_; // "ES256" or "RS256" with a public key
};

} // namespace velanti::platform
