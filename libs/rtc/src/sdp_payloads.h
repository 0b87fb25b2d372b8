// Reading a remote offer's payload types, so the answerer sends on the offer's m-lines: webrtcbin
// 1.22 otherwise makes a new receive-only transceiver and the answerer's media goes nowhere.
#pragma once

#include "codec.h"

#include <gst/sdp/sdp.h>

#include <vector>

namespace velanti::rtc {

// For each wanted codec in order, the payload type of the first unclaimed m-line of its media
// kind that lists it (-1 when none). H.264 prefers packetization-mode 1, constrained baseline.
std::vector<int> offeredPayloadTypes(const GstSDPMessage* offer,
                                     const std::vector<const CodecInfo*>& wanted);

} // namespace velanti::rtc
