// Transport-wide congestion control feedback (draft-holmer-rmcat-transport-wide-cc-extensions-01):
// every RTP packet sent carries a transport-wide sequence number in a one-byte header extension,
// and the receiver reports each packet's arrival time in RTCP feedback ("a=rtcp-fb:<pt>
// transport-cc"). webrtcbin writes both into the SDP from fields of a transceiver's RTP caps;
// rtpbin numbers the packets, answers with feedback as a receiver and, as a sender, hands the
// parsed feedback upstream (see send_rate.h).
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

namespace velanti::rtc {

inline constexpr const char* kTransportCcUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
// The extension id this side offers (RFC 8285 one-byte ids are 1..14); an answerer takes the
// offer's.
inline constexpr int kOfferedTransportCcId = 3;

// Sets the extension (id 1..14) and the feedback on every structure of RTP caps, or with id 0
// removes both (the peer did not offer them).
void SetTransportCcFields(GstCaps* caps, int extensionId);

// The id the offer's first m-line of `media` ("video", "audio") gives the extension (bundled
// m-lines share one id, RFC 8843 §9.1), or 0 when it does not offer the extension or does not
// ask for its feedback.
int OfferedTransportCcId(const GstSDPMessage* offer, const char* media);

} // namespace velanti::rtc
