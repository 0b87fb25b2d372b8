/*
 * Dispatches each decoded record from a Link to a handler. The handler checks per-link budgets,
 * token grants and the allow-list, updates the Registry, and then replies or forwards the record
 * to the other party. When cluster_ is set, lookups that miss locally are passed to it with a
 * callback that finishes the work later. DeliverConnect, DeliverOffer, DeliverAnswer and
 * DropReplaced act on events from other nodes. Each call reply carries a fresh random caller
 * identity from FreshIdentity, which AddCaller then ties to the calling link and the target
 * device.
 */
#include "router.h"

#include "log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace velanti::platform {

// maxCallers_ is clamped to at least 1, so a configured 0 still lets each link hold one caller
// identity.
Router::Router(Registry& registry, const IceConfig& ice, std::optional<AllowList> allow,
               std::size_t maxCallersPerLink, Budgets budgets, RandomSource random)
    : registry_(registry), ice_(ice), allow_(std::move(allow)),
      maxCallers_(std::max<std::size_t>(1, maxCallersPerLink)), budgets_(budgets), random_(random) {
}

// A rejected payload is only logged at Debug level; the link is neither answered nor closed.
void Router::OnRecord(Link& from, std::span<const std::uint8_t> payload) {
    const auto decoded = Decode(payload);
    if (!decoded.record) {
        VELANTI_PLATFORM_LOG(Debug, "%s: dropped %zu bytes: %s", from.Describe().c_str(),
                             payload.size(), decoded.rejected);
        return;
    }
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, LoginRecord>)
                Login(from, r);
            else if constexpr (std::is_same_v<T, CallRecord>)
                Call(from, r);
            else if constexpr (std::is_same_v<T, DeviceListQuery>)
                DeviceList(from);
            else if (r.isOffer)
                Offer(from, r);
            else
                Answer(from, r);
        },
        *decoded.record);
}

// The cluster is told before registry_.Forget, because Forget clears from.device and from.callers,
// which those calls read.
void Router::OnClosed(Link& from) {
    if (from.device)
        VELANTI_PLATFORM_LOG(Info, "%s: device %s offline", from.Describe().c_str(),
                             from.device->Text().c_str());
    if (cluster_) {
        if (from.device)
            cluster_->DeviceOffline(*from.device);
        cluster_->CallersForgotten(from.callers);
        cluster_->LinkClosed(from);
    }
    registry_.Forget(from);
}

void Router::RefuseLogin(Link& from, const PeerUuid& id, Status status, const char* why) {
    VELANTI_PLATFORM_LOG(Info, "%s: login %s refused: %s", from.Describe().c_str(),
                         id.Text().c_str(), why);
    // The counter follows the status: any status other than InvalidId or NotAllowed is counted as
    // idInUse.
    if (counters_) {
        auto& refused = counters_->loginsRefused;
        (status == Status::InvalidId    ? refused.invalidId
         : status == Status::NotAllowed ? refused.notAllowed
                                        : refused.idInUse)
            .fetch_add(1, std::memory_order_relaxed);
    }
    from.Send(BuildLoginReply(id, status));
}

void Router::RefuseCall(Link& to, const PeerUuid& target, const PeerUuid& caller, Status status,
                        const char* why) {
    VELANTI_PLATFORM_LOG(Info, "%s: call to %s refused: %s", to.Describe().c_str(),
                         target.Text().c_str(), why);
    if (counters_)
        counters_->callsRefused.fetch_add(1, std::memory_order_relaxed);
    to.Send(BuildCallReply(target, caller, status));
}

// Checks run in a fixed order: the login budget, the zero identity, the token's grants, the
// allow-list, and then, with a cluster, whether another node holds the identity as a caller. Only
// a login that passes them all reaches FinishLogin.
void Router::Login(Link& from, const LoginRecord& r) {
    // Left unanswered, as a list past its budget is: the device repeats its login later.
    if (!from.loginBudget.Take(budgets_.logins, std::chrono::steady_clock::now())) {
        VELANTI_PLATFORM_LOG(Debug, "%s: login %s dropped: logging in too fast",
                             from.Describe().c_str(), r.id.Text().c_str());
        if (counters_)
            counters_->loginsRefused.rateLimited.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (r.id.IsZero())
        return RefuseLogin(from, r.id, Status::InvalidId, "all-zero identity");
    // An impostor with a token for another device (or a caller's token) is refused here, and
    // the device that holds the identity stays online.
    if (!from.grants.MayLogInAs(r.id))
        return RefuseLogin(from, r.id, Status::NotAllowed,
                           from.grants.deviceId ? "access token is for another device"
                                                : "access token allows no login");
    if (allow_ && !allow_->contains(r.id))
        return RefuseLogin(from, r.id, Status::NotAllowed, "not on the allow-list");
    // The cluster is asked only when the identity is neither this link's device already nor a
    // local caller identity; FinishLogin settles both of those cases itself.
    if (cluster_ && registry_.FindDevice(r.id) != &from && !registry_.FindCaller(r.id)) {
        // A caller identity issued on another node is refused as a local one would be.
        cluster_->CheckLogin(from, r.id, [this, id = r.id](Link& link, bool heldElsewhere) {
            if (heldElsewhere)
                return RefuseLogin(link, id, Status::IdInUse, "identity held by a caller");
            FinishLogin(link, id);
        });
        return;
    }
    FinishLogin(from, r.id);
}

void Router::FinishLogin(Link& from, const PeerUuid& id) {
    if (const auto* c = registry_.FindCaller(id)) {
        // A caller identity belongs to the connection it was issued to; that connection may
        // turn it into its device identity, nobody else may take it.
        if (c->link != &from)
            return RefuseLogin(from, id, Status::IdInUse, "identity held by a caller");
        // The caller entry is removed before SetDevice, so the identity is never in both maps at
        // once.
        registry_.RemoveCaller(id);
        if (cluster_)
            cluster_->CallersForgotten(std::span(&id, 1));
    }
    Link* existing = registry_.FindDevice(id);
    if (existing == &from) {
        // Devices repeat their login every 5 s until the reply arrives; answer again.
        from.Send(BuildLoginReply(id, Status::Ok));
        return;
    }
    // Forgetting the older link before closing it empties its device and callers, so any later
    // OnClosed for it has nothing to report offline or forget.
    if (existing) {
        VELANTI_PLATFORM_LOG(Info, "%s: device %s logs in again, closing %s",
                             from.Describe().c_str(), id.Text().c_str(),
                             existing->Describe().c_str());
        if (cluster_)
            cluster_->CallersForgotten(existing->callers);
        registry_.Forget(*existing);
        existing->Close();
    }
    // previous is read before SetDevice replaces it, so the cluster can be told that the link's
    // old identity went offline.
    const auto previous = from.device;
    registry_.SetDevice(from, id);
    from.engaged = true;
    if (cluster_) {
        if (previous && *previous != id)
            cluster_->DeviceOffline(*previous);
        cluster_->DeviceOnline(id);
    }
    VELANTI_PLATFORM_LOG(Info, "%s: device %s online (%zu online)", from.Describe().c_str(),
                         id.Text().c_str(), registry_.DeviceCount());
    from.Send(BuildLoginReply(id, Status::Ok));
}

void Router::Call(Link& from, const CallRecord& r) {
    // Devices adopt whatever identity the reply carries, even on refusal, and announce
    // themselves with it after a reconnection; so every reply carries a fresh usable one.
    const auto fresh = FreshIdentity();
    if (!fresh) {
        // Unanswered rather than answered with an identity that is not random: the device
        // repeats its call until a reply comes.
        VELANTI_PLATFORM_LOG(Error, "%s: call to %s left unanswered: no random caller identity: %s",
                             from.Describe().c_str(), r.target.Text().c_str(),
                             std::strerror(errno));
        return;
    }
    const PeerUuid caller = *fresh;
    if (!from.callBudget.Take(budgets_.calls, std::chrono::steady_clock::now()))
        return RefuseCall(from, r.target, caller, Status::TooManyCalls, "calling too fast");
    // engaged is set as soon as the budget admits the call, even if the call is then refused for
    // grants or an offline target.
    from.engaged = true;
    // An all-zero target skips the grant check and is refused below with InvalidId.
    if (!r.target.IsZero() && !from.grants.MayCall(r.target))
        return RefuseCall(from, r.target, caller, Status::NotAllowed,
                          "not in the access token's calls");
    Link* target = r.target.IsZero() ? nullptr : registry_.FindDevice(r.target);
    // A target missing locally is looked up by the cluster; the caller identity is registered only
    // if the callback reports the device was reached.
    if (!target && !r.target.IsZero() && cluster_) {
        cluster_->Call(
            from, caller, r.target, [this, caller, device = r.target](Link& link, bool reached) {
                if (!reached)
                    return RefuseCall(link, device, caller, Status::TargetOffline, "not online");
                const auto evicted = registry_.AddCaller(link, caller, device, maxCallers_);
                cluster_->CallersForgotten(evicted);
                cluster_->CallerIssued(caller);
                VELANTI_PLATFORM_LOG(Info, "%s: caller %s calls %s on another node",
                                     link.Describe().c_str(), caller.Text().c_str(),
                                     device.Text().c_str());
                link.Send(BuildCallReply(device, caller, Status::Ok));
            });
        return;
    }
    if (!target)
        return RefuseCall(from, r.target, caller,
                          r.target.IsZero() ? Status::InvalidId : Status::TargetOffline,
                          "not online");
    // With maxCallers_ 16 and 16 already held, the oldest identity is evicted and reported
    // forgotten before the new one is published.
    const auto evicted = registry_.AddCaller(from, caller, r.target, maxCallers_);
    if (cluster_) {
        cluster_->CallersForgotten(evicted);
        cluster_->CallerIssued(caller);
    }
    VELANTI_PLATFORM_LOG(Info, "%s: caller %s calls %s", from.Describe().c_str(),
                         caller.Text().c_str(), r.target.Text().c_str());
    // The caller gets its reply before the device is sent SIG_CONNECT_REQUEST naming the caller
    // identity, with ICE entries generated for the target device.
    from.Send(BuildCallReply(r.target, caller, Status::Ok));
    const auto ice = ice_.EntriesFor(r.target, std::chrono::system_clock::now());
    target->Send(BuildConnectRequest(caller, ice));
}

void Router::DeviceList(Link& from) {
    if (!from.listBudget.Take(budgets_.lists, std::chrono::steady_clock::now())) {
        VELANTI_PLATFORM_LOG(Debug, "%s: device list query dropped: asking too fast",
                             from.Describe().c_str());
        if (counters_)
            counters_->listsRefused.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Without a cluster, the local devices are the whole list. With one, the local list is handed
    // to ListDevices, whose callback sends the combined result.
    if (!cluster_)
        return SendDeviceList(from, registry_.Devices());
    cluster_->ListDevices(
        from, registry_.Devices(),
        [this](Link& link, const std::vector<PeerUuid>& ids) { SendDeviceList(link, ids); });
}

void Router::SendDeviceList(Link& to, const std::vector<PeerUuid>& online) {
    // A link sees only the devices it may call; the others' IDs are not its business.
    std::vector<PeerUuid> ids;
    // A link with a token sees only the devices MayCall accepts; a link without a token sees every
    // online device.
    if (to.grants.fromToken) {
        ids.reserve(to.grants.callsAll ? online.size() : to.grants.calls.size());
        for (const auto& id : online)
            if (to.grants.MayCall(id))
                ids.push_back(id);
    }
    const std::vector<PeerUuid>& listed = to.grants.fromToken ? ids : online;
    // One record holds at most kMaxListPerRecord identities within the frame size devices
    // read; a longer list goes out as several records, each a valid list on its own.
    const auto total = static_cast<std::uint32_t>(listed.size());
    std::size_t pos = 0;
    // The do-while sends one record even for an empty list, with total 0. A list of
    // kMaxListPerRecord + 1 identities goes out as two records of kMaxListPerRecord and 1 entries,
    // both carrying the same total.
    do {
        const std::size_t n = std::min(kMaxListPerRecord, listed.size() - pos);
        to.Send(BuildDeviceList(total, std::span(listed).subspan(pos, n)));
        pos += n;
    } while (pos < listed.size());
}

void Router::Offer(Link& from, const SdpRecord& r) {
    // Only a logged-in device may offer, and only to a caller identity issued to call it.
    const auto* c = registry_.FindCaller(r.peer);
    if (from.device && c && c->device == *from.device)
        return SendOffer(*c->link, *from.device, r.peer, r.sdp);
    // The cluster is asked only when no local caller entry exists; a local caller issued for a
    // different device gets the offer dropped without asking.
    if (from.device && !c && cluster_ && cluster_->Offer(*from.device, r.peer, r.sdp))
        return;
    VELANTI_PLATFORM_LOG(Debug, "%s: offer to %s dropped: no call from it to this device",
                         from.Describe().c_str(), r.peer.Text().c_str());
}

void Router::SendOffer(Link& to, const PeerUuid& device, const PeerUuid& caller,
                       std::string_view sdp) {
    Bytes out;
    // Without configured ICE servers the plain SIG_OFFER is relayed; otherwise SIG_OFFER_ICE adds
    // entries generated for the caller identity.
    if (ice_.empty()) {
        out = BuildSdpRecord(SIG_OFFER, device, sdp);
    } else {
        const auto ice = ice_.EntriesFor(caller, std::chrono::system_clock::now());
        out = BuildOfferIce(device, ice, sdp);
        if (out.empty()) {
            VELANTI_PLATFORM_LOG(Warn,
                                 "%s: offer of %zu bytes too large with the ICE block, dropped",
                                 to.Describe().c_str(), sdp.size());
            return;
        }
    }
    to.Send(std::move(out));
}

void Router::Answer(Link& from, const SdpRecord& r) {
    // The answer goes to the device named in it, stamped with the identity this connection
    // was given when it called that device.
    const PeerUuid* caller = registry_.CallerFor(from, r.peer);
    Link* device = registry_.FindDevice(r.peer);
    if (caller && device)
        return device->Send(BuildSdpRecord(SIG_ANSWER, *caller, r.sdp));
    // The answer goes through the cluster only when this link holds a caller identity for the
    // device but the device has no local link.
    if (caller && cluster_ && cluster_->Answer(*caller, r.peer, r.sdp))
        return;
    VELANTI_PLATFORM_LOG(Debug, "%s: answer to %s dropped: no call to it from this connection",
                         from.Describe().c_str(), r.peer.Text().c_str());
}

// Returns false when the device has no local link; otherwise it sends the same connect request
// that Call sends to a local target.
bool Router::DeliverConnect(const PeerUuid& device, const PeerUuid& caller) {
    Link* target = registry_.FindDevice(device);
    if (!target)
        return false;
    VELANTI_PLATFORM_LOG(Info, "%s: caller %s from another node calls %s",
                         target->Describe().c_str(), caller.Text().c_str(), device.Text().c_str());
    const auto ice = ice_.EntriesFor(device, std::chrono::system_clock::now());
    target->Send(BuildConnectRequest(caller, ice));
    return true;
}

void Router::DeliverOffer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp) {
    // An offer from another node is relayed only to a local caller identity issued to call that
    // very device.
    const auto* c = registry_.FindCaller(caller);
    if (!c || c->device != device) {
        VELANTI_PLATFORM_LOG(Debug, "offer from %s to %s dropped: no such caller here",
                             device.Text().c_str(), caller.Text().c_str());
        return;
    }
    SendOffer(*c->link, device, caller, sdp);
}

void Router::DeliverAnswer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp) {
    // If the device has no local link, the answer is dropped without a log line.
    if (Link* link = registry_.FindDevice(device))
        link->Send(BuildSdpRecord(SIG_ANSWER, caller, sdp));
}

// Mirrors the replacement in FinishLogin for a device that logged in on another node: the cluster
// is told the local link's callers are gone, the link's identities are forgotten, and the link is
// closed.
void Router::DropReplaced(const PeerUuid& device) {
    Link* existing = registry_.FindDevice(device);
    if (!existing)
        return;
    VELANTI_PLATFORM_LOG(Info, "device %s logged in on another node, closing %s",
                         device.Text().c_str(), existing->Describe().c_str());
    if (cluster_)
        cluster_->CallersForgotten(existing->callers);
    registry_.Forget(*existing);
    existing->Close();
}

std::optional<PeerUuid> Router::FreshIdentity() const {
    // Draws again until the source fails or yields an identity that is nonzero and not held by any
    // local device or caller. On failure it returns nullopt, leaving errno as RandomIdentity left
    // it.
    for (;;) {
        const auto id = RandomIdentity(random_);
        if (!id || (!id->IsZero() && !registry_.Taken(*id)))
            return id;
    }
}

} // namespace velanti::platform
