// This node's part in a cluster of platforms sharing one Redis: it publishes which devices and
// caller identities are here, finds the node of a device that is not, and carries records to
// and from other nodes over their Redis channels. Runs on the server's I/O thread alone.
//
// While Redis is unreachable, or stalled past the command deadline, the node serves its own
// connections as a single node would; when Redis answers again it publishes its presence again.
//
// Membership: a node that has published its presence says so on the members channel, and one
// that stops says so before it withdraws; every node applies that at once. Each node also reads
// the node set every quarter lease, which catches nodes that died without a word.
#pragma once

#include "cluster/bounded_map.h"
#include "cluster/cluster_counters.h"
#include "cluster/node_message.h"
#include "cluster/node_seal.h"
#include "cluster/redis_client.h"
#include "cluster_routes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velanti::platform {

class Router;
class Registry;

class Cluster final : public ClusterRoutes {
public:
    struct Settings {
        std::string redisAddress; // numeric
        std::uint16_t redisPort = 6379;
        std::string node;
        // This run's lease value: a node that finds another value under its lease knows that
        // Redis lost what it had published.
        std::string token;
        // A node's devices count as online while its lease lives; it renews every quarter.
        std::chrono::milliseconds lease{20000};
        std::size_t maxInFlight = 65536;
        // Every Redis command; past it the request fails as if the device were offline and
        // the node serves alone until Redis answers again.
        std::chrono::milliseconds commandTimeout{1000};
        // Seals node messages; every node of the cluster has the same (at least 32 bytes).
        std::string secret;
    };

    Cluster(boost::asio::io_context& io, Settings settings, Router& router,
            const Registry& registry, ClusterCounters& counters);
    ~Cluster() override;

    void Start();
    // Withdraws the node's lease and waits (up to a second) for Redis to take what is queued.
    void Stop(std::function<void()> done);

    // ClusterRoutes
    void CheckLogin(Link& from, const PeerUuid& id,
                    std::function<void(Link&, bool)> proceed) override;
    void DeviceOnline(const PeerUuid& id) override;
    void DeviceOffline(const PeerUuid& id) override;
    void CallerIssued(const PeerUuid& caller) override;
    void CallersForgotten(std::span<const PeerUuid> callers) override;
    void LinkClosed(const Link& link) override;
    void Call(Link& from, const PeerUuid& caller, const PeerUuid& device,
              std::function<void(Link&, bool)> done) override;
    void ListDevices(Link& from, std::vector<PeerUuid> local,
                     std::function<void(Link&, const std::vector<PeerUuid>&)> done) override;
    bool Offer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp) override;
    bool Answer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp) override;

private:
    struct RemoteCall {
        std::string node; // where the caller identity was issued
        PeerUuid device;  // the device here it was issued to call
    };

    // Wraps `f` so that it runs only while `link` is still open.
    template <class F> auto WhileOpen(Link& link, F f);
    void Tick();
    void ScheduleTick();
    void RenewLease();
    void RefreshNodes();
    void Rejoin();
    void PublishPresence(std::shared_ptr<std::vector<PeerUuid>> ids, std::size_t from);
    void SweepDeadNode(const std::string& node);
    void Publish(const std::string& node, const NodeMessage& m,
                 std::function<void(bool received)> done = {}); // `done` on the I/O thread
    void PublishOn(const std::string& channel, const NodeMessage& m, RedisCallback done,
                   RedisClient::Room room = RedisClient::Room::Shared);
    void OnMessage(const std::string& channel, std::string_view bytes);
    void OnInboxMessage(const NodeMessage& m);
    void OnMembersMessage(const NodeMessage& m);
    void NodeUp(const std::string& node, const char* how);
    void NodeGone(const std::string& node, const char* how);
    void CountRejected(const std::string& channel, NodeSeal::Verdict verdict);
    void FetchRemoteDevices();
    void AnswerListWaiters();
    void OnRedisDown();

    boost::asio::io_context& io_;
    Settings settings_;
    Router& router_;
    const Registry& registry_;
    ClusterCounters& counters_;
    RedisClient commands_;
    RedisClient subscriber_;
    NodeSeal seal_;
    boost::asio::steady_timer tickTimer_;
    bool joined_ = false;     // presence published since the connection came up
    bool subscribed_ = false; // the inbox and members channels are listened to
    bool stopping_ = false;
    // Messages whose seal failed since the last log line about them, and when that was.
    std::uint64_t rejectedUnlogged_ = 0;
    std::chrono::steady_clock::time_point rejectedLoggedAt_{};
    std::unordered_set<std::string> liveNodes_; // other nodes whose lease lived at the last look
    BoundedMap<PeerUuid, RemoteCall, PeerUuidHash> remoteCalls_; // caller elsewhere -> call
    BoundedMap<PeerUuid, std::string, PeerUuidHash> callRoutes_; // caller here -> device's node
    // Devices of the other nodes as last read from Redis, for device lists within a second;
    // queries meanwhile wait for the one read in progress.
    struct ListWaiter {
        std::vector<PeerUuid> local;
        std::function<void(const std::vector<PeerUuid>&)> done; // on the I/O thread
    };
    std::vector<PeerUuid> remoteDevices_;
    std::chrono::steady_clock::time_point remoteDevicesAt_{};
    bool fetchingDevices_ = false;
    std::vector<ListWaiter> listWaiters_;
    // Calls placed from here whose connect message is on its way. The device's offer can come
    // back over the inbox before Redis's reply to the publish is read; it waits here until the
    // caller has its call reply, so it is neither dropped nor delivered ahead of the reply. One
    // entry per publish in flight, which the Redis client bounds.
    struct HeldOffer {
        PeerUuid device;
        std::string sdp;
    };
    std::unordered_map<PeerUuid, std::optional<HeldOffer>, PeerUuidHash> connecting_;
    std::unordered_map<const Link*, std::uint64_t> watched_;
    std::uint64_t nextWatch_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velanti::platform
