// Which JSON Web Signature algorithm a PEM key is for (RFC 7518 section 3.1): ES256 for a P-256
// key, RS256 for an RSA key of at least 2048 bits. Both the platform's verifier and its token
// tool decide the algorithm this way, so a key is only ever used with its one algorithm.
#pragma once

#include <string>

namespace velanti::platform {

// "ES256" or "RS256"; empty with `error` set for anything else. `isPrivate` says whether the
// PEM text holds a private key (the token tool) or a public key (the platform). The error text
// never holds key material.
std::string KeyAlgorithm(const std::string& pem, bool isPrivate, std::string& error);

} // namespace velanti::platform
