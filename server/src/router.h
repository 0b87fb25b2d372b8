// The platform's protocol: what each record from a connection causes. Runs on the I/O thread.
#pragma once

#include "allow_list.h"
#include "cluster_routes.h"
#include "ice_config.h"
#include "link.h"
#include "record.h"
#include "registry.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace velanti::platform {

class Router {
public:
    // Every call makes the called device build a peer connection, so each connection may
    // place `burst` calls at once and then one per `refill`.
    struct CallBudget {
        double burst = 8;
        std::chrono::milliseconds refill{1000};
    };

    Router(Registry& registry, const IceConfig& ice, std::optional<AllowList> allow,
           std::size_t max_callers_per_link, CallBudget budget);

    // One binary payload received on `from`. Malformed or unauthorised records are dropped.
    void on_record(Link& from, std::span<const std::uint8_t> payload);
    // `from` has ended; its identities go offline.
    void on_closed(Link& from);

    // With several nodes: where identities that are not on this node are looked for. The
    // routes outlive the router's use of them.
    void set_cluster(ClusterRoutes* cluster) { cluster_ = cluster; }

    // Records that arrive from other nodes, handled with the same checks as local ones.
    // A call from `caller` on another node; false when `device` is not online here.
    bool deliver_connect(const PeerUuid& device, const PeerUuid& caller);
    // `device`'s offer, delivered only if `caller` is issued here to call `device`.
    void deliver_offer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp);
    // An answer from `caller` (whose node checked it) to `device` if it is online here.
    void deliver_answer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp);
    // `device` logged in on another node: its link here is closed, as for a second login.
    void drop_replaced(const PeerUuid& device);

private:
    void login(Link& from, const LoginRecord& r);
    void finish_login(Link& from, const PeerUuid& id);
    void send_device_list(Link& to, const std::vector<PeerUuid>& ids);
    void send_offer(Link& to, const PeerUuid& device, const PeerUuid& caller, std::string_view sdp);
    void call(Link& from, const CallRecord& r);
    void device_list(Link& from);
    void offer(Link& from, const SdpRecord& r);
    void answer(Link& from, const SdpRecord& r);
    PeerUuid fresh_identity() const;
    bool take_call_token(Link& from);

    Registry& registry_;
    const IceConfig& ice_;
    std::optional<AllowList> allow_;
    std::size_t max_callers_;
    CallBudget budget_;
    ClusterRoutes* cluster_ = nullptr;
};

// 16 bytes from the kernel's random source.
PeerUuid random_identity();

} // namespace velanti::platform
