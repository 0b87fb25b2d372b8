#include "router.h"

#include "log.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace velanti::platform {

PeerUuid random_identity() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<std::size_t>(n);
    }
    PeerUuid id;
    for (std::size_t i = 0; i < 4; ++i)
        std::memcpy(&id.words[i], bytes + 4 * i, 4);
    return id;
}

Router::Router(Registry& registry, const IceConfig& ice, std::optional<AllowList> allow,
               std::size_t max_callers_per_link, CallBudget budget)
    : registry_(registry), ice_(ice), allow_(std::move(allow)),
      max_callers_(std::max<std::size_t>(1, max_callers_per_link)), budget_(budget) {}

void Router::on_record(Link& from, std::span<const std::uint8_t> payload) {
    const auto decoded = decode(payload);
    if (!decoded.record) {
        VLOG(debug, "%s: dropped %zu bytes: %s", from.describe().c_str(), payload.size(),
             decoded.rejected);
        return;
    }
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, LoginRecord>)
                login(from, r);
            else if constexpr (std::is_same_v<T, CallRecord>)
                call(from, r);
            else if constexpr (std::is_same_v<T, DeviceListQuery>)
                device_list(from);
            else if (r.is_offer)
                offer(from, r);
            else
                answer(from, r);
        },
        *decoded.record);
}

void Router::on_closed(Link& from) {
    if (from.device)
        VLOG(info, "%s: device %s offline", from.describe().c_str(), from.device->text().c_str());
    if (cluster_) {
        if (from.device)
            cluster_->device_offline(*from.device);
        cluster_->callers_forgotten(from.callers);
        cluster_->link_closed(from);
    }
    registry_.forget(from);
}

namespace {

void refuse_login(Link& from, const PeerUuid& id, Status status, const char* why) {
    VLOG(info, "%s: login %s refused: %s", from.describe().c_str(), id.text().c_str(), why);
    from.send(build_login_reply(id, status));
}

} // namespace

void Router::login(Link& from, const LoginRecord& r) {
    if (r.id.is_zero())
        return refuse_login(from, r.id, Status::invalid_id, "all-zero identity");
    if (allow_ && !allow_->contains(r.id))
        return refuse_login(from, r.id, Status::not_allowed, "not on the allow-list");
    if (cluster_ && registry_.device(r.id) != &from && !registry_.caller(r.id)) {
        // A caller identity issued on another node is refused as a local one would be.
        cluster_->check_login(from, r.id, [this, id = r.id](Link& link, bool held_elsewhere) {
            if (held_elsewhere)
                return refuse_login(link, id, Status::id_in_use, "identity held by a caller");
            finish_login(link, id);
        });
        return;
    }
    finish_login(from, r.id);
}

void Router::finish_login(Link& from, const PeerUuid& id) {
    if (const auto* c = registry_.caller(id)) {
        // A caller identity belongs to the connection it was issued to; that connection may
        // turn it into its device identity, nobody else may take it.
        if (c->link != &from)
            return refuse_login(from, id, Status::id_in_use, "identity held by a caller");
        registry_.remove_caller(id);
        if (cluster_)
            cluster_->callers_forgotten(std::span(&id, 1));
    }
    Link* existing = registry_.device(id);
    if (existing == &from) {
        // Devices repeat their login every 5 s until the reply arrives; answer again.
        from.send(build_login_reply(id, Status::ok));
        return;
    }
    if (existing) {
        VLOG(info, "%s: device %s logs in again, closing %s", from.describe().c_str(),
             id.text().c_str(), existing->describe().c_str());
        if (cluster_)
            cluster_->callers_forgotten(existing->callers);
        registry_.forget(*existing);
        existing->close();
    }
    const auto previous = from.device;
    registry_.set_device(from, id);
    if (cluster_) {
        if (previous && *previous != id)
            cluster_->device_offline(*previous);
        cluster_->device_online(id);
    }
    VLOG(info, "%s: device %s online (%zu online)", from.describe().c_str(), id.text().c_str(),
         registry_.device_count());
    from.send(build_login_reply(id, Status::ok));
}

void Router::call(Link& from, const CallRecord& r) {
    // Devices adopt whatever identity the reply carries, even on refusal, and announce
    // themselves with it after a reconnection; so every reply carries a fresh usable one.
    const PeerUuid caller = fresh_identity();
    if (!take_call_token(from)) {
        VLOG(info, "%s: call to %s refused: calling too fast", from.describe().c_str(),
             r.target.text().c_str());
        from.send(build_call_reply(r.target, caller, Status::too_many_calls));
        return;
    }
    Link* target = r.target.is_zero() ? nullptr : registry_.device(r.target);
    if (!target && !r.target.is_zero() && cluster_) {
        cluster_->call(
            from, caller, r.target, [this, caller, device = r.target](Link& link, bool reached) {
                if (!reached) {
                    VLOG(info, "%s: call to %s refused: not online", link.describe().c_str(),
                         device.text().c_str());
                    link.send(build_call_reply(device, caller, Status::target_offline));
                    return;
                }
                registry_.add_caller(link, caller, device, max_callers_);
                cluster_->caller_issued(caller);
                VLOG(info, "%s: caller %s calls %s on another node", link.describe().c_str(),
                     caller.text().c_str(), device.text().c_str());
                link.send(build_call_reply(device, caller, Status::ok));
            });
        return;
    }
    if (!target) {
        VLOG(info, "%s: call to %s refused: not online", from.describe().c_str(),
             r.target.text().c_str());
        from.send(build_call_reply(
            r.target, caller, r.target.is_zero() ? Status::invalid_id : Status::target_offline));
        return;
    }
    registry_.add_caller(from, caller, r.target, max_callers_);
    if (cluster_)
        cluster_->caller_issued(caller);
    VLOG(info, "%s: caller %s calls %s", from.describe().c_str(), caller.text().c_str(),
         r.target.text().c_str());
    from.send(build_call_reply(r.target, caller, Status::ok));
    const auto ice = ice_.entries_for(r.target, std::chrono::system_clock::now());
    target->send(build_connect_request(caller, ice));
}

void Router::device_list(Link& from) {
    if (!cluster_)
        return send_device_list(from, registry_.devices());
    cluster_->list_devices(
        from, registry_.devices(),
        [this](Link& link, const std::vector<PeerUuid>& ids) { send_device_list(link, ids); });
}

void Router::send_device_list(Link& to, const std::vector<PeerUuid>& ids) {
    // One record holds at most max_list_per_record identities within the frame size devices
    // read; a longer list goes out as several records, each a valid list on its own.
    const auto total = static_cast<std::uint32_t>(ids.size());
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(max_list_per_record, ids.size() - pos);
        to.send(build_device_list(total, std::span(ids).subspan(pos, n)));
        pos += n;
    } while (pos < ids.size());
}

void Router::offer(Link& from, const SdpRecord& r) {
    // Only a logged-in device may offer, and only to a caller identity issued to call it.
    const auto* c = registry_.caller(r.peer);
    if (from.device && c && c->device == *from.device)
        return send_offer(*c->link, *from.device, r.peer, r.sdp);
    if (from.device && !c && cluster_ && cluster_->offer(*from.device, r.peer, r.sdp))
        return;
    VLOG(debug, "%s: offer to %s dropped: no call from it to this device", from.describe().c_str(),
         r.peer.text().c_str());
}

void Router::send_offer(Link& to, const PeerUuid& device, const PeerUuid& caller,
                        std::string_view sdp) {
    Bytes out;
    if (ice_.empty()) {
        out = build_sdp_record(sig::offer, device, sdp);
    } else {
        const auto ice = ice_.entries_for(caller, std::chrono::system_clock::now());
        out = build_offer_ice(device, ice, sdp);
        if (out.empty()) {
            VLOG(warn, "%s: offer of %zu bytes too large with the ICE block, dropped",
                 to.describe().c_str(), sdp.size());
            return;
        }
    }
    to.send(std::move(out));
}

void Router::answer(Link& from, const SdpRecord& r) {
    // The answer goes to the device named in it, stamped with the identity this connection
    // was given when it called that device.
    const PeerUuid* caller = registry_.caller_for(from, r.peer);
    Link* device = registry_.device(r.peer);
    if (caller && device)
        return device->send(build_sdp_record(sig::answer, *caller, r.sdp));
    if (caller && cluster_ && cluster_->answer(*caller, r.peer, r.sdp))
        return;
    VLOG(debug, "%s: answer to %s dropped: no call to it from this connection",
         from.describe().c_str(), r.peer.text().c_str());
}

bool Router::deliver_connect(const PeerUuid& device, const PeerUuid& caller) {
    Link* target = registry_.device(device);
    if (!target)
        return false;
    VLOG(info, "%s: caller %s from another node calls %s", target->describe().c_str(),
         caller.text().c_str(), device.text().c_str());
    const auto ice = ice_.entries_for(device, std::chrono::system_clock::now());
    target->send(build_connect_request(caller, ice));
    return true;
}

void Router::deliver_offer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp) {
    const auto* c = registry_.caller(caller);
    if (!c || c->device != device) {
        VLOG(debug, "offer from %s to %s dropped: no such caller here", device.text().c_str(),
             caller.text().c_str());
        return;
    }
    send_offer(*c->link, device, caller, sdp);
}

void Router::deliver_answer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp) {
    if (Link* link = registry_.device(device))
        link->send(build_sdp_record(sig::answer, caller, sdp));
}

void Router::drop_replaced(const PeerUuid& device) {
    Link* existing = registry_.device(device);
    if (!existing)
        return;
    VLOG(info, "device %s logged in on another node, closing %s", device.text().c_str(),
         existing->describe().c_str());
    if (cluster_)
        cluster_->callers_forgotten(existing->callers);
    registry_.forget(*existing);
    existing->close();
}

bool Router::take_call_token(Link& from) {
    const auto now = std::chrono::steady_clock::now();
    if (from.call_tokens < 0) {
        from.call_tokens = budget_.burst;
    } else {
        const double earned = std::chrono::duration<double>(now - from.call_tokens_at) /
                              std::chrono::duration<double>(budget_.refill);
        from.call_tokens = std::min(budget_.burst, from.call_tokens + earned);
    }
    from.call_tokens_at = now;
    if (from.call_tokens < 1)
        return false;
    from.call_tokens -= 1;
    return true;
}

PeerUuid Router::fresh_identity() const {
    for (;;) {
        const PeerUuid id = random_identity();
        if (!id.is_zero() && !registry_.taken(id))
            return id;
    }
}

} // namespace velanti::platform
