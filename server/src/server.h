// The platform as one object: listening socket, sessions, registry and router on one
// io_context. main() and the tests run it the same way.
#pragma once

#include "address_caps.h"
#include "cluster/cluster.h"
#include "cluster/cluster_counters.h"
#include "cluster/redis_address.h"
#include "ice_config.h"
#include "options.h"
#include "registry.h"
#include "router.h"
#include "session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace velanti::platform {

class Server final : private SessionOwner {
public:
    // Reads the secret files, validates the ICE settings, loads the access-token keys and reads
    // the allow-list; on failure `error` is set and the server must not be started.
    Server(boost::asio::io_context& io, const Options& options, std::string& error);
    ~Server() override;

    // Binds and starts accepting; false with `error` set when the address cannot be used.
    bool Start(std::string& error);
    // The bound port (the chosen one when the options asked for port 0).
    std::uint16_t Port() const { return port_; }
    // The bound wss port, 0 when the options name no certificate.
    std::uint16_t TlsPort() const { return tlsPort_; }
    // Stops accepting, closes every link politely and drops the rest after a short grace.
    // `stopped` runs once they are all gone. Call on the I/O thread.
    void Stop(std::function<void()> stopped = {});
    // What this node has counted; readable from any thread while the server lives.
    const ClusterCounters& Counters() const { return counters_; }

private:
    bool ListenOn(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port,
                  std::uint16_t& bound, std::string& error);
    void Accept(boost::asio::ip::tcp::acceptor& acceptor, boost::asio::steady_timer& retry,
                boost::asio::ssl::context* tls);
    // Reads the secret files and makes the access policy; false with `error` set.
    bool LoadSecrets(std::string& error);
    // With --redis: this node joins the cluster; false with `error` set when it cannot.
    bool JoinCluster(std::string& error);
    void FinishStop();
    void OnOpen(const std::shared_ptr<Link>& link) override;
    void OnUpgradeFailed() override { --pendingUpgrades_; }
    void OnRecord(Link& link, std::span<const std::uint8_t> payload) override;
    void OnClosed(Link& link) override;

    boost::asio::io_context& io_;
    Options options_;
    SessionLimits limits_;
    std::optional<IceConfig> ice_;
    Registry registry_;
    std::unique_ptr<Router> router_;
    std::optional<RedisAddress> redis_;
    std::string clusterSecret_; // handed to the cluster at its start, then cleared
    ClusterCounters counters_;
    std::unique_ptr<Cluster> cluster_;
    AddressCaps addressCaps_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retryTimer_;
    std::unique_ptr<boost::asio::ssl::context> tls_; // wss when set
    boost::asio::ip::tcp::acceptor tlsAcceptor_;
    boost::asio::steady_timer tlsRetryTimer_;
    std::uint16_t tlsPort_ = 0;
    boost::asio::steady_timer graceTimer_;
    std::unordered_map<Link*, std::shared_ptr<Link>> links_;
    std::size_t pendingUpgrades_ = 0;
    std::uint16_t port_ = 0;
    bool stopping_ = false;
    std::function<void()> stopped_; // run once on the I/O thread when the last link is gone
};

// Raises the soft open-file limit to the hard one: every link is a descriptor.
void RaiseFdLimit();

} // namespace velanti::platform
