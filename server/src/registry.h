// Who is online: logged-in devices, and the caller identities handed out for calls. Used on the
// server's one I/O thread only, so it takes no lock.
#pragma once

#include "link.h"
#include "peer_uuid.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace velanti::platform {

class Registry {
public:
    struct Caller {
        Link* link;
        PeerUuid device; // the device this caller identity was issued to call
    };

    Link* FindDevice(const PeerUuid& id) const;
    const Caller* FindCaller(const PeerUuid& id) const;
    bool Taken(const PeerUuid& id) const { return FindDevice(id) || FindCaller(id); }
    std::size_t DeviceCount() const { return devices_.size(); }
    std::vector<PeerUuid> Devices() const;

    // Makes `id` the link's device identity, dropping any identity it had before. The caller
    // has already made sure no other link holds `id`.
    void SetDevice(Link& link, const PeerUuid& id);
    // Records a caller identity; beyond `limit` per link the oldest ones are forgotten, and
    // returned so that what was published about them can go too.
    [[nodiscard]] std::vector<PeerUuid> AddCaller(Link& link, const PeerUuid& id,
                                                  const PeerUuid& device, std::size_t limit);
    void RemoveCaller(const PeerUuid& id);
    // The link's newest caller identity issued for `device`, if any.
    const PeerUuid* CallerFor(const Link& link, const PeerUuid& device) const;
    // Forgets every identity of the link (it closed or was replaced).
    void Forget(Link& link);

private:
    std::unordered_map<PeerUuid, Link*, PeerUuidHash> devices_;
    std::unordered_map<PeerUuid, Caller, PeerUuidHash> callers_;
};

} // namespace velanti::platform
