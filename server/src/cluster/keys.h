// Names of what the cluster keeps in Redis. The part in braces is the Redis Cluster hash tag:
// a node's lease, device set and channel share a slot; each device and caller key has its own.
//
//   vp:nodes                 set of node names that have joined
//   vp:node:{NODE}           the node's lease: its start token, expires after the lease time
//   vp:{NODE}:devices        set of the device identities online on NODE (16 raw bytes each)
//   vp:dev:{ID}              node the device ID is online on (ID in its 36-character text)
//   vp:caller:{ID}           node that issued the caller identity ID (expires after a day)
//   vp:{NODE}:inbox          pub/sub channel of records for NODE
//   vp:members               pub/sub channel where nodes say they have joined or are leaving
#pragma once

#include "peer_uuid.h"

#include <optional>
#include <string>
#include <string_view>

namespace velanti::platform::keys {

inline std::string Nodes() {
    return "vp:nodes";
}
inline std::string Lease(std::string_view node) {
    return "vp:node:{" + std::string(node) + "}";
}
inline std::string Devices(std::string_view node) {
    return "vp:{" + std::string(node) + "}:devices";
}
inline std::string Device(const PeerUuid& id) {
    return "vp:dev:{" + id.Text() + "}";
}
inline std::string Caller(const PeerUuid& id) {
    return "vp:caller:{" + id.Text() + "}";
}
inline std::string Inbox(std::string_view node) {
    return "vp:{" + std::string(node) + "}:inbox";
}
inline std::string Members() {
    return "vp:members";
}

// Set members: the identity's 16 bytes as a record carries them.
std::string Raw(const PeerUuid& id);
std::optional<PeerUuid> FromRaw(std::string_view bytes);

} // namespace velanti::platform::keys
