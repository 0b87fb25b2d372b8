// WHIP publishing for velanti-device, one step at a time on the calling thread: ask the endpoint
// for its STUN/TURN servers and create the publisher with them, POST the offer, DELETE the
// session at the end. The HTTP work is httpfetch's (through the shared WHIP client); these
// functions wait for its replies.
#pragma once

#include <velanti_open.h>

#include <string>

namespace velanti::device {

struct WhipReply {
    bool created = false; // "201 Created" with an SDP answer
    long status = 0;
    std::string answer;   // the SDP answer (created only)
    std::string location; // absolute URL of the session resource, or empty
    // Set when this program refused the reply itself: the endpoint is https:// and a redirect or
    // the session URL leads to http://. Says what was refused.
    std::string refusal;
    std::string account; // a log line about the reply: never holds the token or credentials
};

// Starts the HTTP client, asks the endpoint (OPTIONS) for the ICE servers it announces and creates
// the WHIP publisher with them. `account` tells what the endpoint said. Returns the SDK's status.
int CreateWhipPublisher(const std::string& endpoint, const std::string& token, int videoCodec,
                        int audioCodec, VelantiDevice* out, DeviceEventCallback callback,
                        void* user, std::string& account);

WhipReply PostWhipOffer(const std::string& endpoint, const std::string& token,
                        const std::string& offer);

// Ends the session at `location`; the token goes with it only on the endpoint's origin. True on a
// 2xx reply.
bool DeleteWhipResource(const std::string& endpoint, const std::string& token,
                        const std::string& location);

// Stops the HTTP client (after the last request).
void StopWhipClient();

} // namespace velanti::device
