/*
 * Verifies a compact JWT in stages. It applies a size cap and a strict character-and-dot check,
 * then requires the decoded header's alg to match one configured key. libjwt checks the signature
 * with that key, and the algorithm libjwt reports is compared again. exp, nbf and aud are then
 * checked here with leeway, and finally sub and calls are turned into Grants. Make refuses a
 * verifier with no key and fixes publicAlg_ once from the public key's type, so Verify only
 * compares names. Each refusal returns a fixed message and no grants.
 */
#include "auth/token_verifier.h"

#include "auth/base64url.h"
#include "auth/key_type.h"

#include <jwt.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace velanti::platform {

namespace {

using Json = nlohmann::json;

// These deleters free libjwt's object and the malloc'd claims text on every early return.
struct JwtFree {
    void operator()(jwt_t* j) const { jwt_free(j); }
};
struct CharFree {
    void operator()(char* s) const { std::free(s); }
};

// RFC 7515 section 7.1: BASE64URL(header) '.' BASE64URL(payload) '.' BASE64URL(signature); the
// signature is empty only in an unsigned token, which is refused by its header. Anything else is
// refused before libjwt sees it: it reads the token as a C string, so a NUL or text after a
// valid token would otherwise pass.
bool SplitCompact(std::string_view token, std::string_view& header) {
    // Example: "aaa.bbb." passes with an empty signature, while ".b.c", "a..c" and "a.b" fail.
    // With two dots, first+1 is always inside the token.
    int dots = 0;
    for (const char c : token) {
        if (c == '.')
            ++dots;
        else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_'))
            return false;
    }
    const auto first = token.find('.');
    if (dots != 2 || first == 0 || token[first + 1] == '.')
        return false;
    header = token.substr(0, first);
    return true;
}

// The object a base64url segment holds; discarded JSON when it holds none.
Json DecodeObject(std::string_view segment) {
    const auto text = DecodeBase64Url(segment);
    if (!text)
        return Json(Json::value_t::discarded);
    // With exceptions off, parse returns a discarded value for bad JSON, which is_object then
    // rejects like any non-object.
    Json j = Json::parse(*text, nullptr, false);
    return j.is_object() ? j : Json(Json::value_t::discarded);
}

// RFC 7519 section 2: NumericDate, seconds since the epoch.
std::optional<double> NumericDate(const Json& claims, const char* name) {
    const auto it = claims.find(name);
    if (it == claims.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// aud may be one string or an array. A match on any string element suffices, and elements of other
// types are skipped.
bool NamesAudience(const Json& aud, const std::string& audience) {
    if (aud.is_string())
        return aud.get_ref<const std::string&>() == audience;
    if (aud.is_array())
        for (const auto& a : aud)
            if (a.is_string() && a.get_ref<const std::string&>() == audience)
                return true;
    return false;
}

} // namespace

std::unique_ptr<TokenVerifier> TokenVerifier::Make(Keys keys, std::string& error) {
    if (keys.secret.empty() && keys.publicKeyPem.empty()) {
        error = "no key to check access tokens with";
        return nullptr;
    }
    std::unique_ptr<TokenVerifier> v(new TokenVerifier(std::move(keys)));
    // publicAlg_ is derived once here. On failure the partly built verifier is freed by the
    // unique_ptr, and `error` holds KeyAlgorithm's message.
    if (!v->keys_.publicKeyPem.empty()) {
        v->publicAlg_ = KeyAlgorithm(v->keys_.publicKeyPem, false, error);
        if (v->publicAlg_.empty())
            return nullptr;
    }
    return v;
}

TokenVerifier::TokenVerifier(Keys keys) : keys_(std::move(keys)) {}

TokenVerifier::~TokenVerifier() = default;

std::string TokenVerifier::Algorithms() const {
    // Example: a secret plus a P-256 key gives "HS256, ES256", and an RSA key alone gives "RS256".
    std::string out = keys_.secret.empty() ? "" : "HS256";
    if (!publicAlg_.empty())
        out += (out.empty() ? "" : ", ") + publicAlg_;
    return out;
}

TokenVerifier::Verdict TokenVerifier::Verify(std::string_view token,
                                             std::chrono::system_clock::time_point now) const {
    if (token.size() > kMaxTokenSize)
        return {std::nullopt, "token too large"};
    std::string_view headerSegment;
    if (!SplitCompact(token, headerSegment))
        return {std::nullopt, "malformed token"};
    const Json header = DecodeObject(headerSegment);
    if (header.is_discarded())
        return {std::nullopt, "malformed token header"};
    const auto algIt = header.find("alg");
    if (algIt == header.end() || !algIt->is_string())
        return {std::nullopt, "token names no algorithm"};
    const std::string& alg = algIt->get_ref<const std::string&>();

    // The key is chosen by the algorithm it is pinned to; a token naming any other is refused
    // before a signature check could use a key the wrong way.
    const std::string* key = nullptr;
    jwt_alg_t pinned = JWT_ALG_INVAL;
    // publicAlg_ is empty, ES256 or RS256, never HS256, so a token naming HS256 can only ever
    // reach the secret, and only when one is configured.
    if (alg == "HS256" && !keys_.secret.empty()) {
        key = &keys_.secret;
        pinned = JWT_ALG_HS256;
    } else if (alg == publicAlg_ && !publicAlg_.empty()) {
        key = &keys_.publicKeyPem;
        pinned = alg == "ES256" ? JWT_ALG_ES256 : JWT_ALG_RS256;
    } else {
        // jwt_str_alg maps the header's name only to pick out an unsigned token for the log
        // message.
        return {std::nullopt, jwt_str_alg(alg.c_str()) == JWT_ALG_NONE
                                  ? "unsigned token (alg none)"
                                  : "algorithm not accepted with the configured keys"};
    }

    jwt_t* raw = nullptr;
    // The copy gives libjwt a terminated string; SplitCompact has already ruled out embedded NULs
    // and trailing text.
    const std::string text(token);
    const int rc =
        jwt_decode(&raw, text.c_str(), reinterpret_cast<const unsigned char*>(key->data()),
                   static_cast<int>(key->size()));
    const std::unique_ptr<jwt_t, JwtFree> jwt(raw);
    if (rc != 0 || !jwt)
        return {std::nullopt, "bad signature"};
    // The algorithm of the decoded token must still be the pinned one, so a key is never used
    // under another algorithm.
    if (jwt_get_alg(jwt.get()) != pinned)
        return {std::nullopt, "algorithm not accepted with the configured keys"};

    const std::unique_ptr<char, CharFree> claimsText(jwt_get_grants_json(jwt.get(), nullptr));
    if (!claimsText)
        return {std::nullopt, "malformed claims"};
    const Json claims = Json::parse(claimsText.get(), nullptr, false);
    if (!claims.is_object())
        return {std::nullopt, "malformed claims"};

    // RFC 7519 sections 4.1.4 and 4.1.5, with the leeway on both sides.
    const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    const double leeway = static_cast<double>(kLeeway.count());
    const auto exp = NumericDate(claims, "exp");
    if (!exp)
        return {std::nullopt, "no expiry (exp)"};
    // Example with the 30 s leeway: exp 1000 is still accepted at now 1029.9 and refused from
    // 1030.
    if (nowSeconds >= *exp + leeway)
        return {std::nullopt, "expired"};
    if (claims.contains("nbf")) {
        const auto nbf = NumericDate(claims, "nbf");
        if (!nbf)
            return {std::nullopt, "malformed nbf"};
        // nbf 1000 is accepted from now 970 onward. An nbf that is present but not a number is
        // refused rather than ignored.
        if (nowSeconds + leeway < *nbf)
            return {std::nullopt, "not yet valid"};
    }
    // With no audience configured, aud is never looked at.
    if (!keys_.audience.empty()) {
        const auto aud = claims.find("aud");
        if (aud == claims.end() || !NamesAudience(*aud, keys_.audience))
            return {std::nullopt, "wrong audience"};
    }

    Grants grants;
    grants.fromToken = true;
    // sub and calls are both optional, but a present and malformed one refuses the whole token.
    // With neither present, the grants allow no login and no calls.
    if (const auto sub = claims.find("sub"); sub != claims.end()) {
        const auto id =
            sub->is_string() ? PeerUuid::Parse(sub->get_ref<const std::string&>()) : std::nullopt;
        if (!id)
            return {std::nullopt, "sub is not a device ID"};
        grants.deviceId = id;
    }
    if (const auto calls = claims.find("calls"); calls != claims.end()) {
        if (!calls->is_array())
            return {std::nullopt, "calls is not a list of device IDs"};
        for (const auto& c : *calls) {
            if (!c.is_string())
                return {std::nullopt, "calls is not a list of device IDs"};
            const std::string& entry = c.get_ref<const std::string&>();
            // A "*" entry sets callsAll without adding to the list and can sit alongside listed
            // IDs.
            if (entry == "*") {
                grants.callsAll = true;
                continue;
            }
            const auto id = PeerUuid::Parse(entry);
            if (!id)
                return {std::nullopt, "calls is not a list of device IDs"};
            grants.calls.push_back(*id);
        }
    }
    return {std::move(grants), ""};
}

} // namespace velanti::platform
