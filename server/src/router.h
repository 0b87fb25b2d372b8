// The platform's protocol: what each record from a connection causes. Runs on the I/O thread.
#pragma once

#include "allow_list.h"
#include "cluster/cluster_counters.h"
#include "cluster_routes.h"
#include "ice_config.h"
#include "link.h"
#include "random_identity.h"
#include "record.h"
#include "registry.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace velanti::platform {

class Router {
public:
    // Every call makes the called device build a peer connection, a device list can be long,
    // and with several nodes every login is a Redis round trip, so each connection has a budget
    // of each.
    struct Budgets {
        RequestBudget calls{8, std::chrono::milliseconds(1000)};
        RequestBudget lists{16, std::chrono::milliseconds(500)};
        RequestBudget logins{4, std::chrono::milliseconds(1000)};
    };

    // Caller identities are drawn from `random`.
    Router(Registry& registry, const IceConfig& ice, std::optional<AllowList> allow,
           std::size_t maxCallersPerLink, Budgets budgets, RandomSource random = &getrandom);

    // One binary payload received on `from`. Malformed records are dropped; a login or call
    // that the link's grants do not allow is answered with Status::NotAllowed, and a device
    // list holds only the devices they allow it to call.
    void OnRecord(Link& from, std::span<const std::uint8_t> payload);
    // `from` has ended; its identities go offline.
    void OnClosed(Link& from);

    // With several nodes: where identities that are not on this node are looked for. The
    // routes outlive the router's use of them.
    void SetCluster(ClusterRoutes* cluster) { cluster_ = cluster; }
    // Where refusals are counted; they are not counted without one. Outlives the router's use.
    void SetCounters(ClusterCounters* counters) { counters_ = counters; }

    // Records that arrive from other nodes, handled with the same checks as local ones.
    // A call from `caller` on another node; false when `device` is not online here.
    bool DeliverConnect(const PeerUuid& device, const PeerUuid& caller);
    // `device`'s offer, delivered only if `caller` is issued here to call `device`.
    void DeliverOffer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp);
    // An answer from `caller` (whose node checked it) to `device` if it is online here.
    void DeliverAnswer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp);
    // `device` logged in on another node: its link here is closed, as for a second login.
    void DropReplaced(const PeerUuid& device);

private:
    void Login(Link& from, const LoginRecord& r);
    void RefuseLogin(Link& from, const PeerUuid& id, Status status, const char* why);
    void RefuseCall(Link& to, const PeerUuid& target, const PeerUuid& caller, Status status,
                    const char* why);
    void FinishLogin(Link& from, const PeerUuid& id);
    void SendDeviceList(Link& to, const std::vector<PeerUuid>& online);
    void SendOffer(Link& to, const PeerUuid& device, const PeerUuid& caller, std::string_view sdp);
    void Call(Link& from, const CallRecord& r);
    void DeviceList(Link& from);
    void Offer(Link& from, const SdpRecord& r);
    void Answer(Link& from, const SdpRecord& r);
    // An identity nobody holds; nullopt when the random source fails (errno says why).
    std::optional<PeerUuid> FreshIdentity() const;

    Registry& registry_;
    const IceConfig& ice_;
    std::optional<AllowList> allow_;
    std::size_t maxCallers_;
    Budgets budgets_;
    RandomSource random_;
    ClusterRoutes* cluster_ = nullptr;
    ClusterCounters* counters_ = nullptr;
};

} // namespace velanti::platform
