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
    unsigned pacingMs = 0;           // Ta: time between two checks of the agent
    unsigned initialTimeoutMs = 0;   // RTO of a check's first transmission (RTT not known yet)
    unsigned maxRetransmissions = 0; // a check is given up after this many retransmissions
};

// VELANTI_RTC_ICE_PACING_MS: the floor of Ta in milliseconds; unset, empty or not a number: the
// shortest; clamped to [kShortestPacingMs, kLongestPacingMs].
unsigned PacingFloorFromText(const char* text);

// Ta is the floor. The first transmission of a check waits for its answer for one Ta per pair
// that may be checked at the same time (RFC 8445 §14.3), at least 100 ms (the bound RFC 5245
// §16.1 gave paced media checks) and at least ten Ta, so raising the floor for a slow link also
// gives its round trips time. Retransmissions double the wait; there are enough of them that a
// check is tried for at least as long as libnice's defaults try it (500 ms, 3 retransmissions).
IcePacing ChooseIcePacing(unsigned floorMs, unsigned pairCount);

// Puts the pacing on a NiceAgent (stun-pacing-timer, stun-initial-timeout,
// stun-max-retransmissions); read by libnice whenever it schedules a check.
void ApplyIcePacing(GObject* niceAgent, const IcePacing& pacing);

} // namespace velanti::rtc
