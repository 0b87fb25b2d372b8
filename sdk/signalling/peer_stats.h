// The rate statistics of one peer's connections, read from the core library.
#pragma once

#include <cstdint>

namespace velanti {

struct DeviceInstance;

struct PeerStatsFigures {
    uint32_t roundTripUs = 0;
    double lossFraction = -1.0; // -1: not known
    uint32_t jitterUs = 0;
    uint64_t sendBps = 0;
    uint64_t receiveBps = 0;
    uint32_t targetBps = 0;
};

// Sums the bitrates of the peer's connected roles and keeps the worst of the other figures (the
// lowest non-zero target). Returns false when no peer has that name or none of its roles is
// connected. Takes the instance lock; the core library answers from figures it already holds.
bool ReadPeerStats(DeviceInstance* instance, const char* peer, PeerStatsFigures& figures);

} // namespace velanti
