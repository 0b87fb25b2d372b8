// What one node sends another through the receiver's Redis channel: a call to one of its
// devices, an offer or answer of such a call, or word that a device logged in elsewhere; and,
// on the cluster's membership channel, a node's word that it has joined or is leaving.
//
//   offset  size  field
//   0       1     kind (NodeMessage::Kind)
//   1       1     n = length of the sender's node name (1..64)
//   2       n     sender's node name
//   2+n     16    device identity (the four little-endian words of a record)
//   18+n    16    caller identity (all zero for `replaced`, `joined` and `left`)
//   34+n    ...   SDP text without NUL (offer and answer only; at most 65535 bytes)
#pragma once

#include "peer_uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velanti::platform {

struct NodeMessage {
    enum class Kind : std::uint8_t {
        Connect = 1,  // caller (on the sender) calls device (on the receiver)
        Offer = 2,    // device's offer for caller
        Answer = 3,   // caller's answer for device
        Replaced = 4, // device logged in on the sender; the receiver drops its link
        Joined = 5,   // the sender has published its lease and devices (device all zero)
        Left = 6,     // the sender is stopping and withdraws its devices (device all zero)
    };
    Kind kind = Kind::Connect;
    std::string fromNode;
    PeerUuid device;
    PeerUuid caller;
    std::string sdp;
};

inline constexpr std::size_t kMaxNodeName = 64;

// Sealed by NodeSeal before it is published.
std::string Encode(const NodeMessage& m);
// nullopt for anything that is not exactly one well-formed message.
std::optional<NodeMessage> DecodeNodeMessage(std::string_view bytes);

// Node names appear inside Redis keys and channel names: 1..64 of A-Z a-z 0-9 . _ : -
bool ValidNodeName(std::string_view name);

} // namespace velanti::platform
