// The platform's protocol: what each record from a connection causes. Runs on the I/O thread.
#pragma once

#include "allow_list.h"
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

private:
    void login(Link& from, const LoginRecord& r);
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
};

// 16 bytes from the kernel's random source.
PeerUuid random_identity();

} // namespace velanti::platform
