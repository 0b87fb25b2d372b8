// The HTTP half of WHIP publishing (RFC 9725): POST the offer, read the answer and the
// resource's Location, DELETE the resource at the end.
#pragma once

#include <string>

namespace device {

struct WhipReply {
    long status = 0;
    std::string answer;   // the SDP answer (201 Created)
    std::string location; // absolute URL of the session resource, or empty
    std::string error;
};

WhipReply PostWhipOffer(const std::string& endpoint, const std::string& offer);

// Ends the session; true on a 2xx reply.
bool DeleteWhipResource(const std::string& location);

} // namespace device
