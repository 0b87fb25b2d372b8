#include "lan_key_proof.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <jwt.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace velanti {
namespace {

struct JwtFree {
    void operator()(jwt_t* token) const { jwt_free(token); }
};
using JwtPointer = std::unique_ptr<jwt_t, JwtFree>;

bool KeyFits(std::string_view key) {
    return !key.empty() && key.size() <= static_cast<size_t>(INT_MAX);
}

// Whether the proof's signature is the HMAC-SHA256 of its first two parts with `key`, compared
// in constant time. libjwt compares signatures as texts, which may stop at the first character
// that differs: timed over the network, that could reveal a valid signature piece by piece. So
// the signature is checked here first, and libjwt only parses a proof that carries the right one.
bool CarriesTheKeysSignature(std::string_view proof, std::string_view key) {
    const size_t lastDot = proof.rfind('.');
    if (lastDot == std::string_view::npos)
        return false;
    const std::string_view signedPart = proof.substr(0, lastDot);
    const std::string_view signature = proof.substr(lastDot + 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), digest,
             &digestLength) == nullptr)
        return false;
    // RFC 7515 §2: base64url without padding.
    unsigned char expected[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    size_t length =
        static_cast<size_t>(EVP_EncodeBlock(expected, digest, static_cast<int>(digestLength)));
    while (length > 0 && expected[length - 1] == '=')
        --length;
    for (size_t i = 0; i < length; ++i) {
        if (expected[i] == '+')
            expected[i] = '-';
        else if (expected[i] == '/')
            expected[i] = '_';
    }
    return signature.size() == length && CRYPTO_memcmp(expected, signature.data(), length) == 0;
}

} // namespace

std::string SignLanKeyProof(std::string_view key, int64_t nowSeconds) {
    if (!KeyFits(key))
        return {};
    jwt_t* made = nullptr;
    if (jwt_new(&made) != 0)
        return {};
    const JwtPointer token(made);
    if (jwt_set_alg(token.get(), JWT_ALG_HS256, reinterpret_cast<const unsigned char*>(key.data()),
                    static_cast<int>(key.size())) != 0 ||
        jwt_add_grant_int(token.get(), "iat", static_cast<long>(nowSeconds)) != 0 ||
        jwt_add_grant_int(token.get(), "exp",
                          static_cast<long>(nowSeconds + kLanProofLifetimeSeconds)) != 0)
        return {};
    char* encoded = jwt_encode_str(token.get());
    if (encoded == nullptr)
        return {};
    std::string proof(encoded);
    std::free(encoded);
    return proof;
}

LanProofCheck CheckLanKeyProof(std::string_view proof, std::string_view key, int64_t nowSeconds) {
    if (proof.empty() || proof.size() > kMaxLanProofSize || !KeyFits(key))
        return LanProofCheck::Malformed;
    const std::string text(proof); // jwt_decode reads a terminated text
    jwt_t* decoded = nullptr;
    // With a key, libjwt verifies the signature by the algorithm the token names and refuses an
    // unsigned one; the algorithm is checked after it as well, so only HS256 passes.
    if (!CarriesTheKeysSignature(proof, key) ||
        jwt_decode(&decoded, text.c_str(), reinterpret_cast<const unsigned char*>(key.data()),
                   static_cast<int>(key.size())) != 0) {
        // Told apart only for the log: a token that does not even parse without a key is
        // malformed, one that does was signed otherwise.
        jwt_t* parsed = nullptr;
        const bool parses = jwt_decode(&parsed, text.c_str(), nullptr, 0) == 0;
        jwt_free(parsed);
        return parses ? LanProofCheck::NotVerified : LanProofCheck::Malformed;
    }
    const JwtPointer token(decoded);
    if (jwt_get_alg(token.get()) != JWT_ALG_HS256)
        return LanProofCheck::NotVerified;
    errno = 0;
    const long expiry = jwt_get_grant_int(token.get(), "exp");
    // A missing claim sets ENOENT; one that is not an integer reads as 0 and so has expired.
    if (errno == ENOENT)
        return LanProofCheck::NoExpiry;
    // Compared against bounds made from `nowSeconds`, which cannot overflow, whatever the token
    // claims.
    if (static_cast<int64_t>(expiry) < nowSeconds - kLanProofLeewaySeconds)
        return LanProofCheck::Expired;
    if (static_cast<int64_t>(expiry) > nowSeconds + kLanProofMaxAheadSeconds)
        return LanProofCheck::TooFarAhead;
    return LanProofCheck::Valid;
}

const char* DescribeLanProofCheck(LanProofCheck check) {
    switch (check) {
    case LanProofCheck::Valid:
        return "valid";
    case LanProofCheck::Malformed:
        return "malformed key proof";
    case LanProofCheck::NotVerified:
        return "key proof not signed with this service's key (HS256)";
    case LanProofCheck::NoExpiry:
        return "key proof without expiry";
    case LanProofCheck::Expired:
        return "key proof expired";
    case LanProofCheck::TooFarAhead:
        return "key proof expires too far ahead";
    }
    return "invalid key proof";
}

} // namespace velanti
