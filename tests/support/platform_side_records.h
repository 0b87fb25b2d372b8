// Records only the platform sends (login and call replies, offers with ICE entries, device
// lists), built the way the platform lays them out, so the SDK's tests, benchmarks and fuzz
// targets can feed them to the SDK's readers. The SDK itself never builds them.
#pragma once

#include "runtime/peer_uuid.h"
#include "signalling/signal_records.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace velanti::testing {

// Complete records, reserved bytes zero, texts with their NUL.
std::vector<uint8_t> BuildLoginReply(const PeerUuid& device, uint32_t status);
std::vector<uint8_t> BuildCallReply(const PeerUuid& target, const PeerUuid& caller,
                                    uint32_t status);
// Entries beyond 8 are not written.
std::vector<uint8_t> BuildOfferIce(const PeerUuid& peer, const IceEntry* entries, int count,
                                   std::string_view sdp);
std::vector<uint8_t> BuildDeviceList(const std::vector<PeerUuid>& devices);

} // namespace velanti::testing
