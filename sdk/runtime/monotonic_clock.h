// The clock of every age, interval and time-out in the SDK: monotonic, so that setting the
// system's date (by hand or by time synchronisation) never expires a peer or delays a tick.
#pragma once

#include <chrono>
#include <cstdint>

namespace velanti {

// Whole seconds of the monotonic clock (an arbitrary origin, never going back).
inline int64_t MonotonicSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace velanti
