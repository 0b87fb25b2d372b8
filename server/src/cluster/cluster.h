// This node's part in a cluster of platforms sharing one Redis: it publishes which devices and
// caller identities are here, finds the node of a device that is not, and carries records to
// and from other nodes over their Redis channels. Runs on the server's I/O thread alone.
//
// While Redis is unreachable the node serves its own connections as a single node would; when
// Redis returns it publishes its presence again.
#pragma once

#include "cluster/bounded_map.h"
#include "cluster/node_message.h"
#include "cluster/redis_client.h"
#include "cluster_routes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace velanti::platform {

class Router;
class Registry;

class Cluster final : public ClusterRoutes {
public:
    struct Settings {
        std::string redis_address; // numeric
        std::uint16_t redis_port = 6379;
        std::string node;
        // A node's devices count as online while its lease lives; it renews every quarter.
        std::chrono::milliseconds lease{20000};
        std::size_t max_in_flight = 65536;
    };

    Cluster(boost::asio::io_context& io, Settings settings, Router& router,
            const Registry& registry);
    ~Cluster() override;

    void start();
    // Withdraws the node's lease and waits (up to a second) for Redis to take what is queued.
    void stop(std::function<void()> done);

    const std::string& node() const { return settings_.node; }
    bool connected() const { return commands_.connected(); }

    // ClusterRoutes
    void check_login(Link& from, const PeerUuid& id,
                     std::function<void(Link&, bool)> proceed) override;
    void device_online(const PeerUuid& id) override;
    void device_offline(const PeerUuid& id) override;
    void caller_issued(const PeerUuid& caller) override;
    void callers_forgotten(std::span<const PeerUuid> callers) override;
    void link_closed(const Link& link) override;
    void call(Link& from, const PeerUuid& caller, const PeerUuid& device,
              std::function<void(Link&, bool)> done) override;
    void list_devices(Link& from, std::vector<PeerUuid> local,
                      std::function<void(Link&, const std::vector<PeerUuid>&)> done) override;
    bool offer(const PeerUuid& device, const PeerUuid& caller, std::string_view sdp) override;
    bool answer(const PeerUuid& caller, const PeerUuid& device, std::string_view sdp) override;

private:
    struct RemoteCall {
        std::string node; // where the caller identity was issued
        PeerUuid device;  // the device here it was issued to call
    };

    // Wraps `f` so that it runs only while `link` is still open.
    template <class F> auto while_open(Link& link, F f);
    void tick();
    void schedule_tick();
    void renew_lease();
    void refresh_nodes();
    void rejoin();
    void publish_presence(std::shared_ptr<std::vector<PeerUuid>> ids, std::size_t from);
    void sweep_dead_node(const std::string& node);
    void publish(const std::string& node, const NodeMessage& m,
                 std::function<void(bool received)> done = {});
    void on_message(std::string_view bytes);
    void fetch_remote_devices();
    void answer_list_waiters();
    void on_redis_down();

    boost::asio::io_context& io_;
    Settings settings_;
    Router& router_;
    const Registry& registry_;
    RedisClient commands_;
    RedisClient subscriber_;
    boost::asio::steady_timer tick_timer_;
    std::string token_;   // this run's lease value
    bool joined_ = false; // presence published since the connection came up
    bool stopping_ = false;
    std::unordered_set<std::string> live_nodes_; // other nodes whose lease lived at the last look
    BoundedMap<PeerUuid, RemoteCall, PeerUuidHash> remote_calls_; // caller elsewhere -> call
    BoundedMap<PeerUuid, std::string, PeerUuidHash> call_routes_; // caller here -> device's node
    // Devices of the other nodes as last read from Redis, for device lists within a second;
    // queries meanwhile wait for the one read in progress.
    struct ListWaiter {
        std::vector<PeerUuid> local;
        std::function<void(const std::vector<PeerUuid>&)> done;
    };
    std::vector<PeerUuid> remote_devices_;
    std::chrono::steady_clock::time_point remote_devices_at_{};
    bool fetching_devices_ = false;
    std::vector<ListWaiter> list_waiters_;
    std::unordered_map<const Link*, std::uint64_t> watched_;
    std::uint64_t next_watch_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velanti::platform
