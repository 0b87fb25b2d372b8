// What the cluster tells a viewer: the device list asked from each node directly (not through
// the load balancer), compared with the devices that should be online.
#pragma once

#include "record.h"

#include <cstddef>
#include <optional>
#include <unordered_set>
#include <vector>

namespace velanti::platform::chaos {

using DeviceSet = std::unordered_set<PeerUuid, PeerUuidHash>;

// The whole device list of the node at 127.0.0.1:port, over a fresh link; nothing when the node
// does not answer within 3 s.
std::optional<DeviceSet> ListedBy(int port);

// How many of `expected` are missing from the list of at least one of the nodes at `ports`; a
// node that does not answer misses them all.
std::size_t MissingFromSomeList(const std::vector<int>& ports,
                                const std::vector<PeerUuid>& expected);

} // namespace velanti::platform::chaos
