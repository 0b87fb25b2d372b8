// What the router asks of the other nodes of a cluster when an identity is not on this node.
// Without a cluster the router has none and works alone. Everything runs on the I/O thread;
// callbacks taking a Link run later, and only while that link is still open.
#pragma once

#include "link.h"
#include "peer_uuid.h"

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace velanti::platform {

class ClusterRoutes {
public:
    virtual ~ClusterRoutes() = default;

    // A login of `id` passed the local checks; `proceed` learns whether `id` is a caller
    // identity issued on another node.
    virtual void CheckLogin(Link& from, const PeerUuid& id,
                            std::function<void(Link&, bool heldElsewhere)> proceed) = 0;
    // `id` is now online here; a login of it on another node is replaced.
    virtual void DeviceOnline(const PeerUuid& id) = 0;
    virtual void DeviceOffline(const PeerUuid& id) = 0;
    virtual void CallerIssued(const PeerUuid& caller) = 0;
    virtual void CallersForgotten(std::span<const PeerUuid> callers) = 0;
    virtual void LinkClosed(const Link& link) = 0;

    // `device` is not online here: if it is online on another node, that node gets the call
    // from `caller` and `done` learns true.
    virtual void Call(Link& from, const PeerUuid& caller, const PeerUuid& device,
                      std::function<void(Link&, bool reached)> done) = 0;
    // Every device online in the cluster (this node's from `local`).
    virtual void ListDevices(Link& from, std::vector<PeerUuid> local,
                             std::function<void(Link&, const std::vector<PeerUuid>&)> done) = 0;
    // The offer of `device` (online here) for `caller`, if another node issued `caller` to call
    // it; false when no such call is known.
    virtual bool Offer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp) = 0;
    // The answer of `caller` (issued here) for `device` on the node the call went to.
    virtual bool Answer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp) = 0;
};

} // namespace velanti::platform
