#include "server.h"

#include "allow_list.h"
#include "log.h"
#include "tls_context.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>

#include <utility>
#include <variant>

namespace velanti::platform {

namespace net = boost::asio;
using tcp = net::ip::tcp;

void raise_fd_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

Server::Server(net::io_context& io, const Options& options, std::string& error)
    : io_(io), options_(options), acceptor_(io), retry_timer_(io), tls_acceptor_(io),
      tls_retry_timer_(io), grace_timer_(io) {
    limits_.handshake_timeout = options.handshake_timeout;
    limits_.idle_timeout = options.idle_timeout;
    limits_.max_queue_bytes = options.max_queue_bytes;

    ice_ = IceConfig::make(options.ice, error);
    if (!ice_)
        return;
    std::optional<AllowList> allow;
    if (options.allow_list_path) {
        auto loaded = load_allow_list(*options.allow_list_path);
        if (auto* e = std::get_if<std::string>(&loaded)) {
            error = *e;
            return;
        }
        allow = std::move(std::get<AllowList>(loaded));
        VLOG(info, "allow-list %s: %zu device IDs may log in", options.allow_list_path->c_str(),
             allow->size());
    } else {
        VLOG(warn, "no allow-list: every device ID may log in");
    }
    if (!options.redis.empty()) {
        redis_ = resolve_redis_address(options.redis, error);
        if (!redis_)
            return;
    }
    router_ =
        std::make_unique<Router>(registry_, *ice_, std::move(allow), options.max_callers_per_link,
                                 Router::CallBudget{options.call_burst, options.call_refill});
}

Server::~Server() = default;

bool Server::start(std::string& error) {
    if (!router_) {
        error = "server not configured";
        return false;
    }
    if (!listen_on(acceptor_, options_.port, port_, error))
        return false;
    if (!options_.tls_cert.empty()) {
        tls_ = make_tls_context(options_.tls_cert, options_.tls_key, error);
        if (!tls_ || !listen_on(tls_acceptor_, options_.tls_port, tls_port_, error))
            return false;
        VLOG(info, "listening for wss on %s:%u", options_.listen.c_str(), unsigned{tls_port_});
    }
    const auto& ice = options_.ice;
    VLOG(info, "listening on %s:%u (%zu STUN, %zu TURN server(s)%s)", options_.listen.c_str(),
         unsigned{port_}, ice.stun.size(), ice.turn.size(),
         ice.turn_secret.empty() ? "" : ", time-limited credentials");
    if (redis_) {
        std::string node = options_.node_id;
        if (node.empty()) {
            char host[256] = {};
            if (gethostname(host, sizeof host - 1) != 0 || !valid_node_name(host))
                std::snprintf(host, sizeof host, "node");
            node = std::string(host) + ":" + std::to_string(port_);
        }
        const auto lease = options_.lease.count() > 0 ? options_.lease : options_.idle_timeout / 2;
        cluster_ = std::make_unique<Cluster>(
            io_,
            Cluster::Settings{redis_->address, redis_->port, node,
                              std::chrono::duration_cast<std::chrono::milliseconds>(lease)},
            *router_, registry_);
        router_->set_cluster(cluster_.get());
        cluster_->start();
    }
    accept(acceptor_, retry_timer_, nullptr);
    if (tls_)
        accept(tls_acceptor_, tls_retry_timer_, tls_.get());
    return true;
}

bool Server::listen_on(tcp::acceptor& acceptor, std::uint16_t port, std::uint16_t& bound,
                       std::string& error) {
    boost::system::error_code ec;
    const auto address = net::ip::make_address(options_.listen, ec);
    if (ec) {
        error = "bad listen address " + options_.listen;
        return false;
    }
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + options_.listen + ":" + std::to_string(port) + ": " +
                ec.message();
        return false;
    }
    bound = acceptor.local_endpoint().port();
    return true;
}

// Each listener has its own retry timer: a failure on one must not cancel the other's wait.
void Server::accept(tcp::acceptor& acceptor, net::steady_timer& retry, net::ssl::context* tls) {
    acceptor.async_accept(
        [this, &acceptor, &retry, tls](boost::system::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted || stopping_)
                return;
            if (ec) {
                // Out of descriptors: accepting again at once would spin; wait for links to end.
                VLOG(warn, "accept failed: %s", ec.message().c_str());
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this, &acceptor, &retry, tls](boost::system::error_code wait_ec) {
                    if (!wait_ec && !stopping_)
                        accept(acceptor, retry, tls);
                });
                return;
            }
            if (links_.size() + pending_upgrades_ >= options_.max_connections) {
                VLOG(warn, "connection limit %zu reached, refusing a connection",
                     options_.max_connections);
                socket.close(ec);
            } else {
                ++pending_upgrades_;
                start_session(std::move(socket), *this, limits_, tls);
            }
            accept(acceptor, retry, tls);
        });
}

void Server::on_open(const std::shared_ptr<Link>& link) {
    --pending_upgrades_;
    links_.emplace(link.get(), link);
    if (stopping_)
        link->close();
}

void Server::on_record(Link& link, std::span<const std::uint8_t> payload) {
    router_->on_record(link, payload);
}

void Server::on_closed(Link& link) {
    router_->on_closed(link);
    links_.erase(&link);
    if (stopping_ && links_.empty())
        finish_stop();
}

void Server::finish_stop() {
    grace_timer_.cancel();
    auto done = std::exchange(stopped_, nullptr);
    if (cluster_) {
        // Redis learns that this node and its devices are gone before the loop ends.
        cluster_->stop(std::move(done));
        return;
    }
    if (done)
        done();
}

void Server::stop(std::function<void()> stopped) {
    if (stopping_)
        return;
    stopping_ = true;
    stopped_ = std::move(stopped);
    boost::system::error_code ec;
    acceptor_.close(ec);
    retry_timer_.cancel();
    tls_acceptor_.close(ec);
    tls_retry_timer_.cancel();
    VLOG(info, "stopping: closing %zu link(s)", links_.size());
    // Copy: close() reports later, but keep the iteration independent of that promise.
    std::vector<std::shared_ptr<Link>> links;
    for (auto& [ptr, link] : links_)
        links.push_back(link);
    for (auto& link : links)
        link->close();
    if (links_.empty()) {
        finish_stop();
        return;
    }
    grace_timer_.expires_after(std::chrono::seconds(1));
    grace_timer_.async_wait([this](boost::system::error_code) {
        for (auto& [ptr, link] : links_)
            abort_session(*link);
    });
}

} // namespace velanti::platform
