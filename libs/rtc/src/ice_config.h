// PeerConnectionConfig: policy code and up to 21 STUN/TURN entries, turned into the URIs
// webrtcbin takes.
#pragma once

#include "ice_pacing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velanti::rtc {

struct IceSettings {
    bool relayOnly = false;
    std::string stunServer;               // "stun://host:port"; only the first entry is used
    std::vector<std::string> turnServers; // "turn://user:pass@host:port?transport=udp", ...
    std::vector<std::string> localAddresses;
    unsigned pacingFloorMs = kShortestPacingMs; // Ta's floor (VELANTI_RTC_ICE_PACING_MS)
};

// Status of parsing the config record (kOk or kBadRecord).
int ParsePeerConnectionConfig(const uint8_t* record, IceSettings& settings);

// "a,b , c" -> {"a","b","c"}; what VELANTI_RTC_LOCAL_ADDRESSES holds.
std::vector<std::string> ParseAddressList(const char* text);

} // namespace velanti::rtc
