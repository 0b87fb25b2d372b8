#include "ice_pacing.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace velanti::rtc {

namespace {

constexpr unsigned kShortestInitialTimeoutMs = 100;
constexpr unsigned kTimeoutsPerPacing = 10;
constexpr unsigned kLibniceCheckTimeoutMs = 500;
// libnice's own defaults try a check for 500 + 1000 + 2000 + 4000 ms.
constexpr unsigned kShortestCheckSpanMs = 7500;
constexpr unsigned kMostRetransmissions = 10;

} // namespace

unsigned PacingFloorFromText(const char* text) {
    if (!text || *text == '\0')
        return kShortestPacingMs;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return kShortestPacingMs;
    return unsigned(std::clamp<long>(value, kShortestPacingMs, kLongestPacingMs));
}

IcePacing ChooseIcePacing(unsigned floorMs, unsigned pairCount) {
    IcePacing pacing;
    pacing.pacingMs = std::clamp(floorMs, kShortestPacingMs, kLongestPacingMs);
    pacing.initialTimeoutMs =
        std::max(kShortestInitialTimeoutMs, pacing.pacingMs * kTimeoutsPerPacing);
    pacing.checkTimeoutMs =
        std::max(kLibniceCheckTimeoutMs, pacing.pacingMs * std::max(pairCount, 1u));
    unsigned span = pacing.checkTimeoutMs;
    unsigned wait = pacing.checkTimeoutMs;
    while (span < kShortestCheckSpanMs && pacing.maxRetransmissions < kMostRetransmissions) {
        wait *= 2;
        span += wait;
        ++pacing.maxRetransmissions;
    }
    return pacing;
}

void ApplyIcePacing(GObject* niceAgent, const IcePacing& pacing) {
    if (!niceAgent)
        return;
    g_object_set(niceAgent, "stun-pacing-timer", guint(pacing.pacingMs), "stun-initial-timeout",
                 guint(pacing.initialTimeoutMs), "stun-max-retransmissions",
                 guint(pacing.maxRetransmissions), nullptr);
}

} // namespace velanti::rtc
