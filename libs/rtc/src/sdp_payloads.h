// Reading a remote offer's payload types, so the answerer sends on the offer's m-lines: webrtcbin
// 1.22 otherwise makes a new receive-only transceiver and the answerer's media goes nowhere.
#pragma once

#include "codec.h"

#include <gst/sdp/sdp.h>

#include <vector>

namespace velanti::rtc {

// For each wanted codec in order, the payload type of the first unclaimed m-line of its media
// kind that lists it (-1 when none). H.264 prefers packetization-mode 1, constrained baseline.
std::vector<int> OfferedPayloadTypes(const GstSDPMessage* offer,
                                     const std::vector<const CodecInfo*>& wanted);

// Writes fmtp parameter names, and the hexadecimal H.264 profile-level-id, in lower case: both
// are case-insensitive (RFC 4855 §3, RFC 6184 §8.1), but webrtcbin compares them as caps
// strings, and "PROFILE-LEVEL-ID=42E01F" from another stack would otherwise match nothing.
// Values such as sprop-parameter-sets (Base64) are left as they are.
void NormalizeFmtpCase(GstSDPMessage* offer);

} // namespace velanti::rtc
