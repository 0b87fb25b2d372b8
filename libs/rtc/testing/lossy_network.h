// A private network namespace whose only interface is lo, dropping a share of the UDP packets
// that arrive there (each direction): set-up and media under loss, for benchmarks (root only).
#pragma once

namespace velanti::rtc::testing {

// Moves the calling process into the namespace. Call it before any thread or socket exists:
// nothing outside the namespace is touched, and the rule goes with it when the program ends.
// False (with a line on standard error) when that was not possible.
bool EnterLossyNetwork(int percent);

} // namespace velanti::rtc::testing
