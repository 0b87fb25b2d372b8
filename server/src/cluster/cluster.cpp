#include "cluster/cluster.h"

#include "cluster/keys.h"
#include "log.h"
#include "registry.h"
#include "router.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdio>

namespace velanti::platform {

namespace net = boost::asio;

namespace keys {

std::string raw(const PeerUuid& id) {
    std::string out;
    for (const auto w : id.words)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<char>((w >> shift) & 0xFF));
    return out;
}

std::optional<PeerUuid> from_raw(std::string_view bytes) {
    if (bytes.size() != 16)
        return std::nullopt;
    PeerUuid id;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t b = 0; b < 4; ++b)
            id.words[i] |= std::uint32_t{static_cast<std::uint8_t>(bytes[4 * i + b])} << (8 * b);
    return id;
}

} // namespace keys

namespace {

// Deletes KEYS[1] only while it still names this node: a device that has moved on to another
// node keeps that node's entry.
constexpr const char* delete_if_ours =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) end return 0";

constexpr std::size_t presence_batch = 256;
constexpr std::size_t route_capacity = 1u << 20;
constexpr std::chrono::seconds route_age{3600};
constexpr const char* caller_ttl_seconds = "86400";
// Device lists asked for within this time share one read of the other nodes' sets.
constexpr std::chrono::milliseconds list_cache_age{1000};
using Clock = std::chrono::steady_clock;

std::string random_token() {
    const auto id = random_identity();
    return id.text();
}

bool is_text(const std::optional<RedisReply>& r) {
    return r && r->kind == RedisReply::Kind::string;
}

} // namespace

Cluster::Cluster(net::io_context& io, Settings settings, Router& router, const Registry& registry)
    : io_(io), settings_(std::move(settings)), router_(router), registry_(registry),
      commands_(io, {settings_.redis_address, settings_.redis_port, settings_.max_in_flight},
                "commands"),
      subscriber_(io, {settings_.redis_address, settings_.redis_port, settings_.max_in_flight},
                  "channel"),
      tick_timer_(io), token_(random_token()), remote_calls_(route_capacity, route_age),
      call_routes_(route_capacity, route_age) {}

Cluster::~Cluster() {
    *alive_ = false;
    subscriber_.stop();
    commands_.stop();
}

template <class F> auto Cluster::while_open(Link& link, F f) {
    const auto [it, inserted] = watched_.try_emplace(&link, next_watch_ + 1);
    if (inserted)
        ++next_watch_;
    return [this, l = &link, serial = it->second, f = std::move(f)](auto&&... args) mutable {
        const auto w = watched_.find(l);
        if (w == watched_.end() || w->second != serial)
            return;
        f(*l, std::forward<decltype(args)>(args)...);
    };
}

void Cluster::start() {
    VLOG(info, "cluster node %s, Redis at %s:%u, lease %lld ms", settings_.node.c_str(),
         settings_.redis_address.c_str(), unsigned{settings_.redis_port},
         static_cast<long long>(settings_.lease.count()));
    commands_.on_up([this] {
        VLOG(info, "cluster: Redis reachable, publishing this node's presence");
        tick();
    });
    commands_.on_down([this] { on_redis_down(); });
    subscriber_.subscribe(keys::inbox(settings_.node),
                          [this](std::string_view bytes) { on_message(bytes); });
    commands_.start();
    subscriber_.start();
    schedule_tick();
}

void Cluster::on_redis_down() {
    joined_ = false;
    live_nodes_.clear();
    VLOG(warn, "cluster: Redis unreachable, serving this node's connections only");
}

void Cluster::stop(std::function<void()> done) {
    stopping_ = true;
    tick_timer_.cancel();
    if (commands_.connected()) {
        commands_.command({"DEL", keys::lease(settings_.node)});
        commands_.command({"SREM", keys::nodes(), settings_.node});
        commands_.command({"DEL", keys::devices(settings_.node)});
    }
    // Poll until Redis has answered what is queued, for at most a second.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    auto timer = std::make_shared<net::steady_timer>(io_);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, timer, deadline, done = std::move(done), poll, alive = alive_]() mutable {
        if (!*alive || commands_.in_flight() == 0 || !commands_.connected() ||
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

void Cluster::schedule_tick() {
    if (stopping_)
        return;
    tick_timer_.expires_after(settings_.lease / 4);
    tick_timer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (ec || !*alive)
            return;
        tick();
        schedule_tick();
    });
    remote_calls_.prune();
    call_routes_.prune();
}

void Cluster::tick() {
    if (!commands_.connected() || stopping_)
        return;
    renew_lease();
    refresh_nodes();
}

void Cluster::renew_lease() {
    commands_.command({"SET", keys::lease(settings_.node), token_, "PX",
                       std::to_string(settings_.lease.count()), "GET"},
                      [this](std::optional<RedisReply> r) {
                          if (!r || r->kind == RedisReply::Kind::error)
                              return;
                          // Our lease was gone (first join, Redis restarted, or it lapsed while
                          // Redis was away): whatever Redis knew of this node is stale.
                          if (!joined_ || r->kind != RedisReply::Kind::string || r->text != token_)
                              rejoin();
                      });
    commands_.command({"SADD", keys::nodes(), settings_.node});
}

void Cluster::refresh_nodes() {
    commands_.command({"SMEMBERS", keys::nodes()}, [this](std::optional<RedisReply> r) {
        if (!r || r->kind != RedisReply::Kind::array)
            return;
        // A node that left on its own has removed itself from the set.
        std::unordered_set<std::string> listed;
        for (const auto& item : r->items)
            listed.insert(item.text);
        std::erase_if(live_nodes_, [&](const std::string& n) {
            if (listed.count(n))
                return false;
            VLOG(info, "cluster: node %s has left", n.c_str());
            return true;
        });
        for (const auto& item : r->items) {
            const std::string node = item.text;
            if (node == settings_.node || !valid_node_name(node))
                continue;
            commands_.command({"EXISTS", keys::lease(node)},
                              [this, node](std::optional<RedisReply> e) {
                                  if (!e || e->kind != RedisReply::Kind::integer)
                                      return;
                                  if (e->integer == 1) {
                                      if (live_nodes_.insert(node).second)
                                          VLOG(info, "cluster: node %s is up", node.c_str());
                                      return;
                                  }
                                  if (live_nodes_.erase(node))
                                      VLOG(warn, "cluster: node %s lost its lease", node.c_str());
                                  sweep_dead_node(node);
                              });
        }
    });
}

// The node that removes a dead node from the set clears what it left behind; the others see
// SREM answer 0 and leave it alone.
void Cluster::sweep_dead_node(const std::string& node) {
    commands_.command({"SREM", keys::nodes(), node}, [this, node](std::optional<RedisReply> r) {
        if (!r || r->kind != RedisReply::Kind::integer || r->integer != 1)
            return;
        commands_.command({"SMEMBERS", keys::devices(node)}, [this,
                                                              node](std::optional<RedisReply> m) {
            if (!m || m->kind != RedisReply::Kind::array)
                return;
            for (const auto& item : m->items)
                if (const auto id = keys::from_raw(item.text))
                    commands_.command({"EVAL", delete_if_ours, "1", keys::device(*id), node});
            commands_.command({"DEL", keys::devices(node)});
            VLOG(info, "cluster: cleared %zu device(s) of node %s", m->items.size(), node.c_str());
        });
    });
}

void Cluster::rejoin() {
    joined_ = true;
    // Devices Redis still lists here but that are no longer here leave first.
    commands_.command({"SMEMBERS", keys::devices(settings_.node)}, [this](std::optional<RedisReply>
                                                                              m) {
        if (!m || m->kind != RedisReply::Kind::array)
            return;
        for (const auto& item : m->items) {
            const auto id = keys::from_raw(item.text);
            if (id && registry_.device(*id))
                continue;
            if (id)
                commands_.command({"EVAL", delete_if_ours, "1", keys::device(*id), settings_.node});
            commands_.command({"SREM", keys::devices(settings_.node), item.text});
        }
    });
    auto ids = std::make_shared<std::vector<PeerUuid>>(registry_.devices());
    VLOG(info, "cluster: publishing %zu device(s) of this node", ids->size());
    publish_presence(std::move(ids), 0);
}

// In batches, each sent once the previous one is answered, so a node with many devices stays
// within the bound on unanswered requests.
void Cluster::publish_presence(std::shared_ptr<std::vector<PeerUuid>> ids, std::size_t from) {
    if (!commands_.connected() || from >= ids->size())
        return;
    const std::size_t end = std::min(ids->size(), from + presence_batch);
    std::vector<std::string> sadd{"SADD", keys::devices(settings_.node)};
    for (std::size_t i = from; i < end; ++i) {
        const PeerUuid id = (*ids)[i];
        if (!registry_.device(id))
            continue;
        sadd.push_back(keys::raw(id));
        // A device that logged in on another node while Redis was away stays there, if that
        // node still holds its lease; the link here is then a stale one.
        commands_.command(
            {"SET", keys::device(id), settings_.node, "NX", "GET"},
            [this, id](std::optional<RedisReply> r) {
                if (!is_text(r) || r->text == settings_.node || !valid_node_name(r->text))
                    return;
                const std::string other = r->text;
                commands_.command({"EXISTS", keys::lease(other)}, [this, id, other](
                                                                      std::optional<RedisReply> e) {
                    if (e && e->kind == RedisReply::Kind::integer && e->integer == 1) {
                        commands_.command({"SREM", keys::devices(settings_.node), keys::raw(id)});
                        router_.drop_replaced(id);
                        return;
                    }
                    commands_.command({"SET", keys::device(id), settings_.node});
                });
            });
    }
    if (sadd.size() > 2)
        commands_.command(std::move(sadd), [this, ids, end](std::optional<RedisReply>) {
            publish_presence(ids, end);
        });
    else
        publish_presence(ids, end);
}

void Cluster::check_login(Link& from, const PeerUuid& id,
                          std::function<void(Link&, bool)> proceed) {
    auto guarded = while_open(from, std::move(proceed));
    if (!commands_.connected()) {
        net::post(io_, [guarded = std::move(guarded)]() mutable { guarded(false); });
        return;
    }
    commands_.command({"GET", keys::caller(id)},
                      [this, guarded = std::move(guarded)](std::optional<RedisReply> r) mutable {
                          guarded(is_text(r) && r->text != settings_.node);
                      });
}

void Cluster::device_online(const PeerUuid& id) {
    if (!commands_.connected())
        return; // published when Redis returns
    commands_.command(
        {"SET", keys::device(id), settings_.node, "GET"}, [this, id](std::optional<RedisReply> r) {
            if (!is_text(r) || r->text == settings_.node || !valid_node_name(r->text))
                return;
            // The same device was online on another node: it leaves there.
            commands_.command({"SREM", keys::devices(r->text), keys::raw(id)});
            publish(r->text,
                    NodeMessage{NodeMessage::Kind::replaced, settings_.node, id, PeerUuid{}, {}});
        });
    commands_.command({"SADD", keys::devices(settings_.node), keys::raw(id)});
}

void Cluster::device_offline(const PeerUuid& id) {
    if (!commands_.connected())
        return;
    commands_.command({"EVAL", delete_if_ours, "1", keys::device(id), settings_.node});
    commands_.command({"SREM", keys::devices(settings_.node), keys::raw(id)});
}

void Cluster::caller_issued(const PeerUuid& caller) {
    if (commands_.connected())
        commands_.command({"SET", keys::caller(caller), settings_.node, "EX", caller_ttl_seconds});
}

void Cluster::callers_forgotten(std::span<const PeerUuid> callers) {
    for (const auto& id : callers) {
        call_routes_.erase(id);
        if (commands_.connected())
            commands_.command({"EVAL", delete_if_ours, "1", keys::caller(id), settings_.node});
    }
}

void Cluster::link_closed(const Link& link) {
    watched_.erase(&link);
}

void Cluster::call(Link& from, const PeerUuid& caller, const PeerUuid& device,
                   std::function<void(Link&, bool)> done) {
    auto guarded = while_open(from, std::move(done));
    if (!commands_.connected()) {
        net::post(io_, [guarded = std::move(guarded)]() mutable { guarded(false); });
        return;
    }
    commands_.command({"GET", keys::device(device)}, [this, caller, device,
                                                      guarded = std::move(guarded)](
                                                         std::optional<RedisReply> r) mutable {
        if (!is_text(r) || r->text == settings_.node || !valid_node_name(r->text))
            return guarded(false);
        const std::string node = r->text;
        // The node's channel has a listener only while that node runs: nobody heard the
        // call, so the device is not online.
        publish(node, NodeMessage{NodeMessage::Kind::connect, settings_.node, device, caller, {}},
                [this, node, caller, guarded = std::move(guarded)](bool received) mutable {
                    if (received)
                        call_routes_.put(caller, node);
                    guarded(received);
                });
    });
}

void Cluster::list_devices(Link& from, std::vector<PeerUuid> local,
                           std::function<void(Link&, const std::vector<PeerUuid>&)> done) {
    auto guarded = while_open(from, std::move(done));
    ListWaiter waiter{std::move(local),
                      [guarded](const std::vector<PeerUuid>& ids) mutable { guarded(ids); }};
    if (!commands_.connected() || live_nodes_.empty()) {
        net::post(io_, [waiter = std::move(waiter)] { waiter.done(waiter.local); });
        return;
    }
    list_waiters_.push_back(std::move(waiter));
    if (Clock::now() - remote_devices_at_ < list_cache_age) {
        net::post(io_, [this, alive = alive_] {
            if (*alive)
                answer_list_waiters();
        });
        return;
    }
    fetch_remote_devices();
}

// One read of every other node's device set at a time, however many lists are asked for.
void Cluster::fetch_remote_devices() {
    if (fetching_devices_)
        return;
    fetching_devices_ = true;
    struct Gather {
        std::vector<PeerUuid> ids;
        std::size_t waiting = 0;
        Clock::time_point started = Clock::now();
    };
    auto g = std::make_shared<Gather>();
    g->waiting = live_nodes_.size();
    for (const auto& node : live_nodes_) {
        commands_.command({"SMEMBERS", keys::devices(node)},
                          [this, g, alive = alive_](std::optional<RedisReply> r) {
                              if (r && r->kind == RedisReply::Kind::array)
                                  for (const auto& item : r->items)
                                      if (const auto id = keys::from_raw(item.text))
                                          g->ids.push_back(*id);
                              if (--g->waiting != 0 || !*alive)
                                  return;
                              remote_devices_ = std::move(g->ids);
                              remote_devices_at_ = g->started;
                              fetching_devices_ = false;
                              answer_list_waiters();
                          });
    }
}

void Cluster::answer_list_waiters() {
    auto waiters = std::move(list_waiters_);
    list_waiters_.clear();
    for (auto& w : waiters) {
        // A device that just moved may still be in another node's set: list it once.
        std::unordered_set<PeerUuid, PeerUuidHash> seen(w.local.begin(), w.local.end());
        std::vector<PeerUuid> ids = std::move(w.local);
        ids.reserve(ids.size() + remote_devices_.size());
        for (const auto& id : remote_devices_)
            if (seen.insert(id).second)
                ids.push_back(id);
        w.done(ids);
    }
}

bool Cluster::offer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp) {
    const auto* call = remote_calls_.find(caller);
    if (!call || call->device != device)
        return false;
    publish(call->node, NodeMessage{NodeMessage::Kind::offer, settings_.node, device, caller,
                                    std::string(sdp)});
    return true;
}

bool Cluster::answer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp) {
    const auto* node = call_routes_.find(caller);
    if (!node)
        return false;
    publish(*node, NodeMessage{NodeMessage::Kind::answer, settings_.node, device, caller,
                               std::string(sdp)});
    return true;
}

void Cluster::publish(const std::string& node, const NodeMessage& m,
                      std::function<void(bool)> done) {
    if (!done) {
        commands_.command({"PUBLISH", keys::inbox(node), encode(m)});
        return;
    }
    commands_.command({"PUBLISH", keys::inbox(node), encode(m)},
                      [done = std::move(done)](std::optional<RedisReply> r) {
                          done(r && r->kind == RedisReply::Kind::integer && r->integer > 0);
                      });
}

void Cluster::on_message(std::string_view bytes) {
    const auto m = decode_node_message(bytes);
    if (!m) {
        VLOG(debug, "cluster: dropped a malformed message of %zu bytes", bytes.size());
        return;
    }
    switch (m->kind) {
    case NodeMessage::Kind::connect:
        if (router_.deliver_connect(m->device, m->caller))
            remote_calls_.put(m->caller, RemoteCall{m->from_node, m->device});
        break;
    case NodeMessage::Kind::offer:
        router_.deliver_offer(m->device, m->caller, m->sdp);
        break;
    case NodeMessage::Kind::answer: {
        // Only for a call that node placed to this device, as for a local answer.
        const auto* call = remote_calls_.find(m->caller);
        if (call && call->device == m->device && call->node == m->from_node)
            router_.deliver_answer(m->caller, m->device, m->sdp);
        else
            VLOG(debug, "cluster: answer from %s for %s dropped: no such call",
                 m->from_node.c_str(), m->device.text().c_str());
        break;
    }
    case NodeMessage::Kind::replaced:
        router_.drop_replaced(m->device);
        break;
    }
}

} // namespace velanti::platform
