// The proof a LAN client gives of the LAN key without sending it: a JSON Web Token (RFC 7519)
// signed with the key by HMAC-SHA256 (RFC 7518 §3.2, "HS256"), with the claims `iat` (now) and
// `exp` (now + 60 s). The client signs a fresh one for every upgrade request and sends it as
// "Authorization: Bearer <proof>"; the service checks it before it answers the upgrade.
//
// The service takes only HS256 signed with its own key: the algorithm follows from the key,
// never from the token, so a token that names another algorithm (or "none") is refused, however
// it is signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velanti {

inline constexpr int64_t kLanProofLifetimeSeconds = 60;
// Clocks of two machines on a LAN differ: an expired proof is taken this much late...
inline constexpr int64_t kLanProofLeewaySeconds = 30;
// ...and one that expires at most this far ahead (its lifetime plus the leeway). A proof that
// stays valid longer would be a lasting credential, which a proof must not be.
inline constexpr int64_t kLanProofMaxAheadSeconds = 90;
// A longer token is refused without being decoded (a proof is about 150 bytes).
inline constexpr size_t kMaxLanProofSize = 2048;

// A proof for `key` at `nowSeconds` (seconds since 1970); empty when it cannot be made (no
// memory, or an empty key).
std::string SignLanKeyProof(std::string_view key, int64_t nowSeconds);

enum class LanProofCheck {
    Valid,
    Malformed,   // not a JSON Web Token, or too long
    NotVerified, // not HS256, or not signed with this key
    NoExpiry,    // no integer `exp` claim
    Expired,     // `exp` passed more than the leeway ago
    TooFarAhead, // `exp` more than kLanProofMaxAheadSeconds ahead
};

// Checks `proof` against `key` at `nowSeconds`.
LanProofCheck CheckLanKeyProof(std::string_view proof, std::string_view key, int64_t nowSeconds);

// A short English text for the diagnostic log ("expired", …); never contains the proof.
const char* DescribeLanProofCheck(LanProofCheck check);

} // namespace velanti
