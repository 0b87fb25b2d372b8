// What transport-wide feedback tells the sender about one of its packets.
#pragma once

#include <cstdint>

namespace velanti::rtc::congestion {

// Times are microseconds on two unrelated clocks: the sender's and the receiver's. Only
// differences within one clock are ever used.
struct PacketResult {
    int64_t sendUs = 0;
    int64_t arrivalUs = -1; // -1: the receiver reports the packet lost
    uint32_t size = 0;      // payload bytes

    bool Lost() const { return arrivalUs < 0; }
};

} // namespace velanti::rtc::congestion
