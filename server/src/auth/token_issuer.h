// Makes access tokens for the platform's `token` tool (and its tests): JSON Web Tokens signed
// with libjwt, HS256 with a shared secret or ES256/RS256 with a PEM private key, the algorithm
// decided by the key as the verifier decides it.
#pragma once

#include "peer_uuid.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velanti::platform {

struct TokenClaims {
    std::optional<PeerUuid> deviceId; // `sub`
    std::vector<std::string> calls;   // `calls`: device ID texts or "*"; empty: no claim
    std::chrono::seconds ttl{3600};   // `exp` = now + ttl
    std::string audience;             // `aud` when not empty
    // `nbf` when set (tests of tokens that are not valid yet).
    std::optional<std::chrono::system_clock::time_point> notBefore;
};

struct SigningKey {
    std::string secret;        // HS256 when not empty...
    std::string privateKeyPem; // ...otherwise ES256 or RS256 by the key's type
};

// The compact token; nothing with `error` set when the key cannot sign. `error` never holds key
// material.
std::optional<std::string> IssueToken(const TokenClaims& claims, const SigningKey& key,
                                      std::chrono::system_clock::time_point now,
                                      std::string& error);

} // namespace velanti::platform
