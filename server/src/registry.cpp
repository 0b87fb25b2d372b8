/*
 * Keeps two maps keyed by identity: devices_ maps each device identity to the link logged in as
 * it, and callers_ maps each issued caller identity to its link and target device. Each Link
 * mirrors its own entries in link.device and link.callers, so Forget can clear them without
 * scanning the maps.
 */
#include "registry.h"

#include <algorithm>

namespace velanti::platform {

Link* Registry::FindDevice(const PeerUuid& id) const {
    const auto it = devices_.find(id);
    return it == devices_.end() ? nullptr : it->second;
}

const Registry::Caller* Registry::FindCaller(const PeerUuid& id) const {
    const auto it = callers_.find(id);
    return it == callers_.end() ? nullptr : &it->second;
}

std::vector<PeerUuid> Registry::Devices() const {
    std::vector<PeerUuid> out;
    out.reserve(devices_.size());
    for (const auto& [id, link] : devices_)
        out.push_back(id);
    return out;
}

void Registry::SetDevice(Link& link, const PeerUuid& id) {
    // Dropping the old entry stops a link that logs in under a new identity from staying listed
    // under both.
    if (link.device)
        devices_.erase(*link.device);
    link.device = id;
    devices_[id] = &link;
}

std::vector<PeerUuid> Registry::AddCaller(Link& link, const PeerUuid& id, const PeerUuid& device,
                                          std::size_t limit) {
    std::vector<PeerUuid> evicted;
    // link.callers is kept in issue order, so the front is the oldest. With limit 16 and 16 held,
    // one is evicted before the 17th is added. A limit of 0 still admits one, because the loop
    // stops on an empty list.
    while (!link.callers.empty() && link.callers.size() >= limit) {
        evicted.push_back(link.callers.front());
        callers_.erase(link.callers.front());
        link.callers.erase(link.callers.begin());
    }
    link.callers.push_back(id);
    callers_[id] = Caller{&link, device};
    return evicted;
}

void Registry::RemoveCaller(const PeerUuid& id) {
    const auto it = callers_.find(id);
    if (it == callers_.end())
        return;
    auto& list = it->second.link->callers;
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
    callers_.erase(it);
}

const PeerUuid* Registry::CallerFor(const Link& link, const PeerUuid& device) const {
    // The search runs newest first, so a link that called the same device twice gets its latest
    // identity.
    for (auto it = link.callers.rbegin(); it != link.callers.rend(); ++it) {
        const auto c = callers_.find(*it);
        if (c != callers_.end() && c->second.device == device)
            return &*it;
    }
    return nullptr;
}

void Registry::Forget(Link& link) {
    if (link.device) {
        const auto it = devices_.find(*link.device);
        // The entry is erased only while it still points at this link, so a different link holding
        // the identity keeps it.
        if (it != devices_.end() && it->second == &link)
            devices_.erase(it);
        link.device.reset();
    }
    for (const auto& id : link.callers)
        callers_.erase(id);
    link.callers.clear();
}

} // namespace velanti::platform
