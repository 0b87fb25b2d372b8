#include "cluster/cluster.h"

#include "byte_order.h"
#include "cluster/keys.h"
#include "log.h"
#include "registry.h"
#include "router.h"

#include <boost/asio/post.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>

namespace velanti::platform {

namespace net = boost::asio;

namespace keys {

std::string Raw(const PeerUuid& id) {
    std::string out(kUuidSize, '\0');
    WriteUuid(BytesOf(out), 0, id);
    return out;
}

std::optional<PeerUuid> FromRaw(std::string_view bytes) {
    if (bytes.size() != kUuidSize)
        return std::nullopt;
    return ReadUuid(BytesOf(bytes), 0);
}

} // namespace keys

namespace {

// Deletes KEYS[1] only while it still names this node: a device that has moved on to another
// node keeps that node's entry.
constexpr const char* kDeleteIfOurs =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) end return 0";

constexpr std::size_t kPresenceBatch = 256;
constexpr std::size_t kRouteCapacity = 1u << 20;
constexpr std::chrono::seconds kRouteAge{3600};
constexpr const char* kCallerTtlSeconds = "86400";
// Device lists asked for within this time share one read of the other nodes' sets.
constexpr std::chrono::milliseconds kListCacheAge{1000};
using Clock = std::chrono::steady_clock;

// Node messages failing their seal are logged at most this often, with how many there were.
constexpr std::chrono::seconds kRejectLogInterval{10};

bool IsText(const std::optional<RedisReply>& r) {
    return r && r->kind == RedisReply::Kind::String;
}

// Where this run's seal numbers start: random, so that a restarted node does not repeat the
// numbers of its previous run within the replay window.
std::uint64_t FirstSequence() {
    std::uint64_t n = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&n), sizeof n) != 1)
        n = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
    return n;
}

RedisClient::Settings ClientSettings(const Cluster::Settings& s, bool subscriber) {
    RedisClient::Settings out;
    out.address = s.redisAddress;
    out.port = s.redisPort;
    out.maxInFlight = s.maxInFlight;
    out.commandTimeout = s.commandTimeout;
    // A subscribed connection cannot PING; it relies on TCP keep-alive alone.
    out.idlePing = subscriber ? std::chrono::milliseconds(0) : s.commandTimeout;
    // The handshake's PING is a command too: it gets at least twice the deadline.
    out.connectTimeout = std::max(out.connectTimeout, 2 * s.commandTimeout);
    return out;
}

} // namespace

Cluster::Cluster(net::io_context& io, Settings settings, Router& router, const Registry& registry,
                 ClusterCounters& counters)
    : io_(io), settings_(std::move(settings)), router_(router), registry_(registry),
      counters_(counters), commands_(io, ClientSettings(settings_, false), "commands"),
      subscriber_(io, ClientSettings(settings_, true), "channel"),
      seal_(std::exchange(settings_.secret, {}), FirstSequence()), tickTimer_(io),
      remoteCalls_(kRouteCapacity, kRouteAge), callRoutes_(kRouteCapacity, kRouteAge) {}

Cluster::~Cluster() {
    *alive_ = false;
    subscriber_.Stop();
    commands_.Stop();
}

template <class F> auto Cluster::WhileOpen(Link& link, F f) {
    const auto [it, inserted] = watched_.try_emplace(&link, nextWatch_ + 1);
    if (inserted)
        ++nextWatch_;
    return [this, l = &link, serial = it->second, f = std::move(f)](auto&&... args) mutable {
        const auto w = watched_.find(l);
        if (w == watched_.end() || w->second != serial)
            return;
        f(*l, std::forward<decltype(args)>(args)...);
    };
}

void Cluster::Start() {
    VELANTI_PLATFORM_LOG(Info,
                         "cluster node %s, Redis at %s:%u, lease %lld ms, commands time out "
                         "after %lld ms",
                         settings_.node.c_str(), settings_.redisAddress.c_str(),
                         unsigned{settings_.redisPort},
                         static_cast<long long>(settings_.lease.count()),
                         static_cast<long long>(settings_.commandTimeout.count()));
    counters_.redisAway = true;
    // The node joins once it both can send and listens: a node that joins at the same moment
    // then either is in the node set this node reads, or announces itself after this node
    // listens.
    commands_.OnUp([this] {
        counters_.redisAway = false;
        if (!subscribed_)
            return;
        VELANTI_PLATFORM_LOG(Info, "cluster: Redis reachable, publishing this node's presence");
        Tick();
    });
    commands_.OnDown([this] { OnRedisDown(); });
    commands_.OnStalled([this] {
        counters_.redisTimeouts.fetch_add(1, std::memory_order_relaxed);
        // What stalls one connection has most likely stalled the other, which has no requests
        // of its own to notice it with: it connects again too.
        subscriber_.Reconnect();
    });
    subscriber_.OnUp([this] {
        subscribed_ = true;
        if (!commands_.Connected())
            return;
        VELANTI_PLATFORM_LOG(Info, "cluster: Redis reachable, publishing this node's presence");
        Tick();
    });
    subscriber_.OnDown([this] { subscribed_ = false; });
    for (const auto& channel : {keys::Inbox(settings_.node), keys::Members()})
        subscriber_.Subscribe(
            channel, [this, channel](std::string_view bytes) { OnMessage(channel, bytes); });
    commands_.Start();
    subscriber_.Start();
    ScheduleTick();
}

void Cluster::OnRedisDown() {
    joined_ = false;
    liveNodes_.clear();
    counters_.redisAway = true;
    counters_.knownNodes = 0;
    VELANTI_PLATFORM_LOG(Warn, "cluster: Redis unreachable, serving this node's connections only");
}

void Cluster::Stop(std::function<void()> done) {
    stopping_ = true;
    tickTimer_.cancel();
    if (commands_.Connected()) {
        // The others stop listing this node's devices at once rather than at their next look.
        PublishOn(keys::Members(),
                  NodeMessage{NodeMessage::Kind::Left, settings_.node, PeerUuid{}, PeerUuid{}, {}},
                  {}, RedisClient::Room::Reserved);
        commands_.Command({"DEL", keys::Lease(settings_.node)});
        commands_.Command({"SREM", keys::Nodes(), settings_.node});
        commands_.Command({"DEL", keys::Devices(settings_.node)});
    }
    // Poll until Redis has answered what is queued, for at most a second.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    auto timer = std::make_shared<net::steady_timer>(io_);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, timer, deadline, done = std::move(done), poll, alive = alive_]() mutable {
        if (!*alive || commands_.InFlight() == 0 || !commands_.Connected() ||
            std::chrono::steady_clock::now() > deadline) {
            auto finish = std::move(done);
            *poll = nullptr; // break the cycle
            if (finish)
                finish();
            return;
        }
        timer->expires_after(std::chrono::milliseconds(10));
        timer->async_wait([poll](boost::system::error_code) {
            if (*poll)
                (*poll)();
        });
    };
    (*poll)();
}

void Cluster::ScheduleTick() {
    if (stopping_)
        return;
    tickTimer_.expires_after(settings_.lease / 4);
    tickTimer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (ec || !*alive)
            return;
        Tick();
        ScheduleTick();
    });
    remoteCalls_.Prune();
    callRoutes_.Prune();
}

void Cluster::Tick() {
    if (!commands_.Connected() || stopping_)
        return;
    RenewLease();
    RefreshNodes();
}

// Sent in the room kept for it, so that however many other requests are waiting it goes out.
void Cluster::RenewLease() {
    commands_.Command(
        {"SET", keys::Lease(settings_.node), settings_.token, "PX",
         std::to_string(settings_.lease.count()), "GET"},
        [this](std::optional<RedisReply> r) {
            if (!r || r->kind == RedisReply::Kind::Error)
                return;
            // Our lease was gone (first join, Redis restarted, or it lapsed while
            // Redis was away): whatever Redis knew of this node is stale.
            if (!joined_ || r->kind != RedisReply::Kind::String || r->text != settings_.token)
                Rejoin();
        },
        RedisClient::Room::Reserved);
    commands_.Command({"SADD", keys::Nodes(), settings_.node}, {}, RedisClient::Room::Reserved);
}

void Cluster::RefreshNodes() {
    commands_.Command({"SMEMBERS", keys::Nodes()}, [this](std::optional<RedisReply> r) {
        if (!r || r->kind != RedisReply::Kind::Array)
            return;
        // A node that left on its own has removed itself from the set.
        std::unordered_set<std::string> listed;
        for (const auto& item : r->items)
            listed.insert(item.text);
        std::vector<std::string> gone;
        for (const auto& n : liveNodes_)
            if (!listed.count(n))
                gone.push_back(n);
        for (const auto& n : gone)
            NodeGone(n, "has left");
        for (const auto& item : r->items) {
            const std::string node = item.text;
            if (node == settings_.node || !ValidNodeName(node))
                continue;
            commands_.Command({"EXISTS", keys::Lease(node)},
                              [this, node](std::optional<RedisReply> e) {
                                  if (!e || e->kind != RedisReply::Kind::Integer)
                                      return;
                                  if (e->integer == 1)
                                      return NodeUp(node, "is up");
                                  NodeGone(node, "lost its lease");
                                  SweepDeadNode(node);
                              });
        }
    });
}

// The node that removes a dead node from the set clears what it left behind; the others see
// SREM answer 0 and leave it alone.
void Cluster::SweepDeadNode(const std::string& node) {
    commands_.Command({"SREM", keys::Nodes(), node}, [this, node](std::optional<RedisReply> r) {
        if (!r || r->kind != RedisReply::Kind::Integer || r->integer != 1)
            return;
        commands_.Command(
            {"SMEMBERS", keys::Devices(node)}, [this, node](std::optional<RedisReply> m) {
                if (!m || m->kind != RedisReply::Kind::Array)
                    return;
                for (const auto& item : m->items)
                    if (const auto id = keys::FromRaw(item.text))
                        commands_.Command({"EVAL", kDeleteIfOurs, "1", keys::Device(*id), node});
                commands_.Command({"DEL", keys::Devices(node)});
                VELANTI_PLATFORM_LOG(Info, "cluster: cleared %zu device(s) of node %s",
                                     m->items.size(), node.c_str());
            });
    });
}

void Cluster::Rejoin() {
    joined_ = true;
    // Devices Redis still lists here but that are no longer here leave first.
    commands_.Command({"SMEMBERS", keys::Devices(settings_.node)}, [this](std::optional<RedisReply>
                                                                              m) {
        if (!m || m->kind != RedisReply::Kind::Array)
            return;
        for (const auto& item : m->items) {
            const auto id = keys::FromRaw(item.text);
            if (id && registry_.FindDevice(*id))
                continue;
            if (id)
                commands_.Command({"EVAL", kDeleteIfOurs, "1", keys::Device(*id), settings_.node});
            commands_.Command({"SREM", keys::Devices(settings_.node), item.text});
        }
    });
    auto ids = std::make_shared<std::vector<PeerUuid>>(registry_.Devices());
    VELANTI_PLATFORM_LOG(Info, "cluster: publishing %zu device(s) of this node", ids->size());
    PublishPresence(std::move(ids), 0);
}

// In batches, each sent once the previous one is answered, so a node with many devices stays
// within the bound on unanswered requests.
void Cluster::PublishPresence(std::shared_ptr<std::vector<PeerUuid>> ids, std::size_t from) {
    if (!commands_.Connected())
        return;
    if (from >= ids->size()) {
        // Everything this node has is in Redis now: the others may list it at once.
        PublishOn(
            keys::Members(),
            NodeMessage{NodeMessage::Kind::Joined, settings_.node, PeerUuid{}, PeerUuid{}, {}}, {});
        return;
    }
    const std::size_t end = std::min(ids->size(), from + kPresenceBatch);
    std::vector<std::string> sadd{"SADD", keys::Devices(settings_.node)};
    for (std::size_t i = from; i < end; ++i) {
        const PeerUuid id = (*ids)[i];
        if (!registry_.FindDevice(id))
            continue;
        sadd.push_back(keys::Raw(id));
        // A device that logged in on another node while Redis was away stays there, if that
        // node still holds its lease; the link here is then a stale one.
        commands_.Command(
            {"SET", keys::Device(id), settings_.node, "NX", "GET"},
            [this, id](std::optional<RedisReply> r) {
                if (!IsText(r) || r->text == settings_.node || !ValidNodeName(r->text))
                    return;
                const std::string other = r->text;
                commands_.Command({"EXISTS", keys::Lease(other)}, [this, id, other](
                                                                      std::optional<RedisReply> e) {
                    if (e && e->kind == RedisReply::Kind::Integer && e->integer == 1) {
                        commands_.Command({"SREM", keys::Devices(settings_.node), keys::Raw(id)});
                        router_.DropReplaced(id);
                        return;
                    }
                    commands_.Command({"SET", keys::Device(id), settings_.node});
                });
            });
    }
    if (sadd.size() > 2)
        commands_.Command(std::move(sadd), [this, ids, end](std::optional<RedisReply>) {
            PublishPresence(ids, end);
        });
    else
        PublishPresence(ids, end);
}

void Cluster::CheckLogin(Link& from, const PeerUuid& id, std::function<void(Link&, bool)> proceed) {
    auto guarded = WhileOpen(from, std::move(proceed));
    if (!commands_.Connected()) {
        net::post(io_, [guarded = std::move(guarded)]() mutable { guarded(false); });
        return;
    }
    commands_.Command({"GET", keys::Caller(id)},
                      [this, guarded = std::move(guarded)](std::optional<RedisReply> r) mutable {
                          guarded(IsText(r) && r->text != settings_.node);
                      });
}

void Cluster::DeviceOnline(const PeerUuid& id) {
    if (!commands_.Connected())
        return; // published when Redis returns
    commands_.Command(
        {"SET", keys::Device(id), settings_.node, "GET"}, [this, id](std::optional<RedisReply> r) {
            if (!IsText(r) || r->text == settings_.node || !ValidNodeName(r->text))
                return;
            // The same device was online on another node: it leaves there.
            commands_.Command({"SREM", keys::Devices(r->text), keys::Raw(id)});
            Publish(r->text,
                    NodeMessage{NodeMessage::Kind::Replaced, settings_.node, id, PeerUuid{}, {}});
        });
    commands_.Command({"SADD", keys::Devices(settings_.node), keys::Raw(id)});
}

void Cluster::DeviceOffline(const PeerUuid& id) {
    if (!commands_.Connected())
        return;
    commands_.Command({"EVAL", kDeleteIfOurs, "1", keys::Device(id), settings_.node});
    commands_.Command({"SREM", keys::Devices(settings_.node), keys::Raw(id)});
}

void Cluster::CallerIssued(const PeerUuid& caller) {
    if (commands_.Connected())
        commands_.Command({"SET", keys::Caller(caller), settings_.node, "EX", kCallerTtlSeconds});
}

void Cluster::CallersForgotten(std::span<const PeerUuid> callers) {
    for (const auto& id : callers) {
        callRoutes_.Erase(id);
        if (commands_.Connected())
            commands_.Command({"EVAL", kDeleteIfOurs, "1", keys::Caller(id), settings_.node});
    }
}

void Cluster::LinkClosed(const Link& link) {
    watched_.erase(&link);
}

void Cluster::Call(Link& from, const PeerUuid& caller, const PeerUuid& device,
                   std::function<void(Link&, bool)> done) {
    auto guarded = WhileOpen(from, std::move(done));
    if (!commands_.Connected()) {
        net::post(io_, [guarded = std::move(guarded)]() mutable { guarded(false); });
        return;
    }
    commands_.Command({"GET", keys::Device(device)}, [this, caller, device,
                                                      guarded = std::move(guarded)](
                                                         std::optional<RedisReply> r) mutable {
        if (!IsText(r) || r->text == settings_.node || !ValidNodeName(r->text))
            return guarded(false);
        const std::string node = r->text;
        // The node's channel has a listener only while that node runs: nobody heard the
        // call, so the device is not online.
        connecting_[caller];
        Publish(node, NodeMessage{NodeMessage::Kind::Connect, settings_.node, device, caller, {}},
                [this, node, caller, guarded = std::move(guarded)](bool received) mutable {
                    std::optional<HeldOffer> held;
                    if (auto it = connecting_.find(caller); it != connecting_.end()) {
                        held = std::move(it->second);
                        connecting_.erase(it);
                    }
                    if (received)
                        callRoutes_.Put(caller, node);
                    guarded(received); // the call reply goes out here
                    if (received && held)
                        router_.DeliverOffer(held->device, caller, held->sdp);
                });
    });
}

void Cluster::ListDevices(Link& from, std::vector<PeerUuid> local,
                          std::function<void(Link&, const std::vector<PeerUuid>&)> done) {
    auto guarded = WhileOpen(from, std::move(done));
    ListWaiter waiter{std::move(local),
                      [guarded](const std::vector<PeerUuid>& ids) mutable { guarded(ids); }};
    if (!commands_.Connected() || liveNodes_.empty()) {
        net::post(io_, [waiter = std::move(waiter)] { waiter.done(waiter.local); });
        return;
    }
    listWaiters_.push_back(std::move(waiter));
    if (Clock::now() - remoteDevicesAt_ < kListCacheAge) {
        net::post(io_, [this, alive = alive_] {
            if (*alive)
                AnswerListWaiters();
        });
        return;
    }
    FetchRemoteDevices();
}

// One read of every other node's device set at a time, however many lists are asked for.
void Cluster::FetchRemoteDevices() {
    if (fetchingDevices_)
        return;
    fetchingDevices_ = true;
    struct Gather {
        std::vector<PeerUuid> ids;
        std::size_t waiting = 0;
        Clock::time_point started = Clock::now();
    };
    auto g = std::make_shared<Gather>();
    g->waiting = liveNodes_.size();
    for (const auto& node : liveNodes_) {
        commands_.Command({"SMEMBERS", keys::Devices(node)},
                          [this, g, alive = alive_](std::optional<RedisReply> r) {
                              if (r && r->kind == RedisReply::Kind::Array)
                                  for (const auto& item : r->items)
                                      if (const auto id = keys::FromRaw(item.text))
                                          g->ids.push_back(*id);
                              if (--g->waiting != 0 || !*alive)
                                  return;
                              remoteDevices_ = std::move(g->ids);
                              remoteDevicesAt_ = g->started;
                              fetchingDevices_ = false;
                              AnswerListWaiters();
                          });
    }
}

void Cluster::AnswerListWaiters() {
    auto waiters = std::move(listWaiters_);
    listWaiters_.clear();
    for (auto& w : waiters) {
        // A device that just moved may still be in another node's set: list it once.
        std::unordered_set<PeerUuid, PeerUuidHash> seen(w.local.begin(), w.local.end());
        std::vector<PeerUuid> ids = std::move(w.local);
        ids.reserve(ids.size() + remoteDevices_.size());
        for (const auto& id : remoteDevices_)
            if (seen.insert(id).second)
                ids.push_back(id);
        w.done(ids);
    }
}

bool Cluster::Offer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp) {
    const auto* call = remoteCalls_.Find(caller);
    if (!call || call->device != device)
        return false;
    Publish(call->node, NodeMessage{NodeMessage::Kind::Offer, settings_.node, device, caller,
                                    std::string(sdp)});
    return true;
}

bool Cluster::Answer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp) {
    const auto* node = callRoutes_.Find(caller);
    if (!node)
        return false;
    Publish(*node, NodeMessage{NodeMessage::Kind::Answer, settings_.node, device, caller,
                               std::string(sdp)});
    return true;
}

void Cluster::Publish(const std::string& node, const NodeMessage& m,
                      std::function<void(bool)> done) {
    if (!done)
        return PublishOn(keys::Inbox(node), m, {});
    PublishOn(keys::Inbox(node), m, [done = std::move(done)](std::optional<RedisReply> r) {
        done(r && r->kind == RedisReply::Kind::Integer && r->integer > 0);
    });
}

void Cluster::PublishOn(const std::string& channel, const NodeMessage& m, RedisCallback done,
                        RedisClient::Room room) {
    commands_.Command({"PUBLISH", channel, seal_.Seal(channel, Encode(m))}, std::move(done), room);
}

void Cluster::OnMessage(const std::string& channel, std::string_view bytes) {
    const auto opened = seal_.Open(channel, bytes);
    if (opened.verdict != NodeSeal::Verdict::Ok)
        return CountRejected(channel, opened.verdict);
    const auto m = DecodeNodeMessage(opened.message);
    if (!m) {
        VELANTI_PLATFORM_LOG(Debug, "cluster: dropped a malformed message of %zu bytes",
                             bytes.size());
        return;
    }
    if (channel == keys::Members())
        OnMembersMessage(*m);
    else
        OnInboxMessage(*m);
}

// Counted each time; logged at most once per interval, so that a flood of forgeries cannot
// flood the log too.
void Cluster::CountRejected(const std::string& channel, NodeSeal::Verdict verdict) {
    counters_.nodeMessagesRejected.fetch_add(1, std::memory_order_relaxed);
    ++rejectedUnlogged_;
    const auto now = Clock::now();
    if (rejectedLoggedAt_ != Clock::time_point{} && now - rejectedLoggedAt_ < kRejectLogInterval)
        return;
    VELANTI_PLATFORM_LOG(Warn,
                         "cluster: dropped %llu node message(s) that failed their seal (last on "
                         "%s: %s); is every node given the same --cluster-secret-file?",
                         static_cast<unsigned long long>(rejectedUnlogged_), channel.c_str(),
                         VerdictText(verdict));
    rejectedUnlogged_ = 0;
    rejectedLoggedAt_ = now;
}

void Cluster::OnMembersMessage(const NodeMessage& m) {
    if (m.fromNode == settings_.node || !commands_.Connected())
        return;
    if (m.kind == NodeMessage::Kind::Joined)
        NodeUp(m.fromNode, "has joined");
    else if (m.kind == NodeMessage::Kind::Left)
        NodeGone(m.fromNode, "is leaving");
}

void Cluster::NodeUp(const std::string& node, const char* how) {
    // A node that (re)joined may list devices the last read did not see.
    remoteDevicesAt_ = {};
    if (!liveNodes_.insert(node).second)
        return;
    counters_.knownNodes = liveNodes_.size();
    VELANTI_PLATFORM_LOG(Info, "cluster: node %s %s", node.c_str(), how);
}

void Cluster::NodeGone(const std::string& node, const char* how) {
    if (!liveNodes_.erase(node))
        return;
    remoteDevicesAt_ = {};
    counters_.knownNodes = liveNodes_.size();
    VELANTI_PLATFORM_LOG(Info, "cluster: node %s %s", node.c_str(), how);
}

void Cluster::OnInboxMessage(const NodeMessage& m) {
    switch (m.kind) {
    case NodeMessage::Kind::Connect:
        if (router_.DeliverConnect(m.device, m.caller))
            remoteCalls_.Put(m.caller, RemoteCall{m.fromNode, m.device});
        break;
    case NodeMessage::Kind::Offer:
        if (auto it = connecting_.find(m.caller); it != connecting_.end())
            it->second = HeldOffer{m.device, m.sdp};
        else
            router_.DeliverOffer(m.device, m.caller, m.sdp);
        break;
    case NodeMessage::Kind::Answer: {
        // Only for a call that node placed to this device, as for a local answer.
        const auto* call = remoteCalls_.Find(m.caller);
        if (call && call->device == m.device && call->node == m.fromNode)
            router_.DeliverAnswer(m.caller, m.device, m.sdp);
        else
            VELANTI_PLATFORM_LOG(Debug, "cluster: answer from %s for %s dropped: no such call",
                                 m.fromNode.c_str(), m.device.Text().c_str());
        break;
    }
    case NodeMessage::Kind::Replaced:
        router_.DropReplaced(m.device);
        break;
    case NodeMessage::Kind::Joined:
    case NodeMessage::Kind::Left:
        break; // membership travels on the members channel only
    }
}

} // namespace velanti::platform
