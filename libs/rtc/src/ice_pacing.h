// Pace and retransmission timeouts of ICE connectivity checks (RFC 8445 §14), and how they are
// put on libnice's agent. Only the timing of the checks changes, never their content.
#pragma once

#include <glib-object.h>

namespace velanti::rtc {

// Ta: the shortest the standard allows for real-time media.
constexpr unsigned kShortestPacingMs = 5;
// A floor above this would make set-up slower than any network needs.
constexpr unsigned kLongestPacingMs = 500;

struct IcePacing {
    unsigned pacingMs = 0; // Ta: time between two checks (and two gathering requests) of the agent
    // RTO of the first transmission of a gathering request (STUN/TURN server) or of a keepalive
    // check, whose RTT is not known yet.
    unsigned initialTimeoutMs = 0;
    // RTO libnice 0.1.21 gives a connectivity check's first transmission: Ta per pair that may be
    // checked at the same time, at least 500 ms (RFC 8445 §14.3); it is not settable.
    unsigned checkTimeoutMs = 0;
    unsigned maxRetransmissions = 0; // a request is given up after this many retransmissions
};

// VELANTI_RTC_ICE_PACING_MS: the floor of Ta in milliseconds; unset, empty or not a number: the
// shortest; clamped to [kShortestPacingMs, kLongestPacingMs].
unsigned PacingFloorFromText(const char* text);

// Ta is the floor. The first transmission of a request waits 100 ms (the bound RFC 5245 §16.1
// gave paced media checks), or ten Ta when that is longer, so raising the floor for a slow link
// also gives its round trips time. Retransmissions double the wait; there are enough of them that
// a connectivity check is tried for at least as long as libnice's defaults try it (7.5 s).
IcePacing ChooseIcePacing(unsigned floorMs, unsigned pairCount);

// Puts the pacing on a NiceAgent (stun-pacing-timer, stun-initial-timeout,
// stun-max-retransmissions); read by libnice whenever it schedules a check.
void ApplyIcePacing(GObject* niceAgent, const IcePacing& pacing);

} // namespace velanti::rtc
