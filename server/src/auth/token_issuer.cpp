/*
 * Builds a JWT claims object with nlohmann::json and has libjwt sign it. A non-empty secret
 * selects HS256. Otherwise KeyAlgorithm reads the PEM private key and picks ES256 or RS256, and
 * the call fails with KeyAlgorithm's error for any other key. iat and exp always appear; sub,
 * calls, aud and nbf appear only when set in the claims.
 */
#include "auth/token_issuer.h"

#include "auth/key_type.h"

#include <jwt.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>

namespace velanti::platform {

std::optional<std::string> IssueToken(const TokenClaims& claims, const SigningKey& key,
                                      std::chrono::system_clock::time_point now,
                                      std::string& error) {
    jwt_alg_t alg = JWT_ALG_HS256;
    const std::string* material = &key.secret;
    if (key.secret.empty()) {
        const std::string name = KeyAlgorithm(key.privateKeyPem, true, error);
        if (name.empty())
            return std::nullopt;
        alg = name == "ES256" ? JWT_ALG_ES256 : JWT_ALG_RS256;
        material = &key.privateKeyPem;
    }
    // Converts a time to whole seconds since the epoch, truncated, as NumericDate values. For
    // example, a `now` 90.7 s past the epoch with a 3600 s ttl gives iat 90 and exp 3690.
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
    };
    nlohmann::json body = {{"iat", seconds(now)}, {"exp", seconds(now + claims.ttl)}};
    if (claims.deviceId)
        body["sub"] = claims.deviceId->Text();
    if (!claims.calls.empty())
        body["calls"] = claims.calls;
    if (!claims.audience.empty())
        body["aud"] = claims.audience;
    if (claims.notBefore)
        body["nbf"] = seconds(*claims.notBefore);

    jwt_t* raw = nullptr;
    if (jwt_new(&raw) != 0) {
        error = "out of memory";
        return std::nullopt;
    }
    const std::unique_ptr<jwt_t, decltype(&jwt_free)> jwt(raw, &jwt_free);
    if (jwt_add_grants_json(jwt.get(), body.dump().c_str()) != 0 ||
        jwt_set_alg(jwt.get(), alg, reinterpret_cast<const unsigned char*>(material->data()),
                    static_cast<int>(material->size())) != 0) {
        error = "cannot prepare the token";
        return std::nullopt;
    }
    // The encoded text is released with std::free once it has been copied into the returned
    // string; a null result means libjwt could not sign with this key.
    const std::unique_ptr<char, decltype(&std::free)> text(jwt_encode_str(jwt.get()), &std::free);
    if (!text) {
        error = "cannot sign the token with this key";
        return std::nullopt;
    }
    return std::string(text.get());
}

} // namespace velanti::platform
