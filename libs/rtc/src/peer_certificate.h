// The certificate the peer presented in the DTLS handshake against the fingerprint its
// description announced. Every connection of a process offers the same certificate (the DTLS
// plugin makes one per process), so what ties a handshake to the call is this check alone;
// webrtcbin 1.22 accepts any certificate and leaves it to us.
#pragma once

#include <gst/sdp/sdp.h>

#include <string>
#include <vector>

namespace velanti::rtc {

// The "a=fingerprint" values of a description ("sha-256 4E:1A:..."), session level first, then
// each media section's.
std::vector<std::string> DescriptionFingerprints(const GstSDPMessage* description);

// RFC 8122 §5: true when the digest of the PEM certificate under one of the fingerprints' hash
// functions equals that fingerprint. Fingerprints with hash functions we cannot compute are
// skipped; none usable, or no certificate, is a mismatch.
bool CertificateMatches(const char* pem, const std::vector<std::string>& fingerprints);

} // namespace velanti::rtc
