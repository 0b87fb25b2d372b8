/*
 * Builds the whole node from the options, accepts plain and optional TLS connections, hands each
 * socket to a session, and keeps every opened link until it reports closing. The constructor loads
 * secrets, ICE settings, the allow-list, the Redis target and the cluster secret, then the ops
 * routes, and builds the router last. Start refuses to run without that router. Connections count
 * as pending upgrades from accept until OnOpen or OnUpgradeFailed, and both listeners share one
 * connection cap. Stop closes the listeners and the links, aborts what remains after a one-second
 * grace, and FinishStop stops the cluster before running the caller's callback.
 */
#include "server.h"

#include "allow_list.h"
#include "auth/secret_file.h"
#include "log.h"
#include "metrics/metrics_text.h"
#include "random_identity.h"
#include "tls_context.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/ip/address.hpp>

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

namespace velanti::platform {

namespace net = boost::asio;
using Tcp = net::ip::tcp;

namespace {
// How long /healthz says "starting" while a cluster node has not reached Redis yet.
constexpr std::chrono::seconds kRedisWaitAtStart{3};
} // namespace

// Only the soft limit moves, and only up to the hard one; when getrlimit fails or the two already
// match, nothing is changed.
void RaiseFdLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

// Each failing step below returns with `error` set and router_ still null, which is how Start
// later tells an unconfigured server apart.
Server::Server(net::io_context& io, const Options& options, std::string& error)
    : io_(io), options_(options), addressCaps_(options.maxConnectionsPerAddress), acceptor_(io),
      retryTimer_(io), tlsAcceptor_(io), tlsRetryTimer_(io), graceTimer_(io) {
    limits_.handshakeTimeout = options.handshakeTimeout;
    limits_.idleTimeout = options.idleTimeout;
    limits_.maxQueueBytes = options.maxQueueBytes;
    limits_.loginTimeout = options.loginTimeout;

    // LoadSecrets fills options_.ice.turnSecret and turnCredential, so it has to run before
    // IceConfig::Make reads options_.ice.
    if (!LoadSecrets(error))
        return;
    ice_ = IceConfig::Make(options_.ice, error);
    if (!ice_)
        return;
    std::optional<AllowList> allow;
    if (options.allowListPath) {
        auto loaded = LoadAllowList(*options.allowListPath);
        if (auto* e = std::get_if<std::string>(&loaded)) {
            error = *e;
            return;
        }
        allow = std::move(std::get<AllowList>(loaded));
        VELANTI_PLATFORM_LOG(Info, "allow-list %s: %zu device IDs may log in",
                             options.allowListPath->c_str(), allow->size());
    } else {
        VELANTI_PLATFORM_LOG(Warn, "no allow-list: every device ID may log in");
    }
    // MakeRedisTarget reports failure through `error` alone; an empty target with no error means
    // this node runs without a cluster.
    redis_ = MakeRedisTarget(io, options, error);
    if (!error.empty())
        return;
    if (redis_) {
        // Refused rather than warned about: a node that accepts unsealed messages lets anyone
        // who reaches Redis place calls and answer them in another node's name, and a warning
        // in a log nobody reads protects nobody.
        auto secret = ReadSecretFile(options.clusterSecretFile, error);
        if (!secret)
            return;
        if (secret->size() < NodeSeal::kMinSecret) {
            error = options.clusterSecretFile + ": the cluster secret must have at least " +
                    std::to_string(NodeSeal::kMinSecret) + " bytes";
            return;
        }
        clusterSecret_ = std::move(*secret);
    }
    if (!MakeOpsRoutes(error))
        return;
    // The router is made last, so a non-null router_ means every step above succeeded.
    router_ =
        std::make_unique<Router>(registry_, *ice_, std::move(allow), options.maxCallersPerLink,
                                 Router::Budgets{{options.callBurst, options.callRefill},
                                                 {options.listBurst, options.listRefill},
                                                 {options.loginBurst, options.loginRefill}});
    router_->SetCounters(&counters_);
}

bool Server::LoadSecrets(std::string& error) {
    // An empty path means the file was not given and counts as success, leaving `into` untouched;
    // a failed read keeps the message ReadSecretFile put in `error`.
    auto read = [&](const std::string& path, std::string& into) {
        if (path.empty())
            return true;
        auto text = ReadSecretFile(path, error);
        if (text)
            into = std::move(*text);
        return text.has_value();
    };
    // With ||, the credential file is not read once the secret file has failed.
    if (!read(options_.turnSecretFile, options_.ice.turnSecret) ||
        !read(options_.turnCredentialFile, options_.ice.turnCredential))
        return false;
    auto policy = std::make_shared<AccessPolicy>();
    policy->allowedOrigins = options_.allowedOrigins;
    if (AuthConfigured(options_)) {
        TokenVerifier::Keys keys;
        keys.audience = options_.authAudience;
        if (!read(options_.authSecretFile, keys.secret) ||
            !read(options_.authPublicKeyFile, keys.publicKeyPem))
            return false;
        auto verifier = TokenVerifier::Make(std::move(keys), error);
        if (!verifier) {
            error = options_.authPublicKeyFile + ": " + error;
            return false;
        }
        VELANTI_PLATFORM_LOG(
            Info, "access tokens required (%s%s%s)", verifier->Algorithms().c_str(),
            options_.authAudience.empty() ? "" : ", audience ", options_.authAudience.c_str());
        policy->verifier = std::move(verifier);
    } else {
        VELANTI_PLATFORM_LOG(Warn, "no access tokens: any client may list and call every device");
    }
    for (const auto& origin : options_.allowedOrigins)
        VELANTI_PLATFORM_LOG(Info, "upgrades from origin %s allowed", origin.c_str());
    // Serving the page also sets allowPageOrigin on the policy, and a missing or unusable root
    // fails the whole configuration.
    if (!options_.webRoot.empty()) {
        limits_.webRoot = WebRoot::Open(options_.webRoot, error);
        if (!limits_.webRoot)
            return false;
        policy->allowPageOrigin = true;
        VELANTI_PLATFORM_LOG(Info, "serving the viewer page from %s", options_.webRoot.c_str());
    }
    limits_.access = std::move(policy);
    return true;
}

Server::~Server() = default;

// The plain listener is bound first; the wss listener and its TLS context exist only when a
// certificate is named.
bool Server::Start(std::string& error) {
    if (!router_) {
        error = "server not configured";
        return false;
    }
    if (!ListenOn(acceptor_, options_.port, port_, error))
        return false;
    if (!options_.tlsCert.empty()) {
        tls_ = MakeTlsContext(options_.tlsCert, options_.tlsKey, error);
        if (!tls_ || !ListenOn(tlsAcceptor_, options_.tlsPort, tlsPort_, error))
            return false;
        VELANTI_PLATFORM_LOG(Info, "listening for wss on %s:%u", options_.listen.c_str(),
                             unsigned{tlsPort_});
    }
    const auto& ice = options_.ice;
    VELANTI_PLATFORM_LOG(Info, "listening on %s:%u (%zu STUN, %zu TURN server(s)%s)",
                         options_.listen.c_str(), unsigned{port_}, ice.stun.size(), ice.turn.size(),
                         ice.turnSecret.empty() ? "" : ", time-limited credentials");
    // The cluster is joined before startedAt_ is set and before accepting begins, so Health
    // reports Starting until this point.
    if (redis_ && !JoinCluster(error))
        return false;
    startedAt_ = std::chrono::steady_clock::now();
    Accept(acceptor_, retryTimer_, nullptr);
    if (tls_)
        Accept(tlsAcceptor_, tlsRetryTimer_, tls_.get());
    return true;
}

bool Server::JoinCluster(std::string& error) {
    // The lease token is a fresh random identity; when the random source fails it is nullopt and
    // errno says why.
    const auto token = RandomIdentity();
    if (!token) {
        error = std::string("no random lease token for the cluster: ") + std::strerror(errno);
        return false;
    }
    std::string node = options_.nodeId;
    // Without a configured node ID, the name is the host name and the bound port, e.g.
    // "edge1:8080". It falls back to "node:8080" when gethostname fails or the name is not valid.
    // The buffer is zeroed and one byte is kept back, so the name stays terminated.
    if (node.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || !ValidNodeName(host))
            std::snprintf(host, sizeof host, "node");
        node = std::string(host) + ":" + std::to_string(port_);
    }
    // A zero lease defaults to half the idle timeout: an idle timeout of 30 s gives a 15 s lease.
    const auto lease = options_.lease.count() > 0 ? options_.lease : options_.idleTimeout / 2;
    Cluster::Settings settings;
    settings.redisAddress = redis_->address.address;
    settings.redisPort = redis_->address.port;
    settings.node = node;
    settings.token = token->Text();
    settings.lease = std::chrono::duration_cast<std::chrono::milliseconds>(lease);
    settings.commandTimeout = options_.redisTimeout;
    // The exchange leaves clusterSecret_ empty, so from here only the cluster settings hold the
    // secret.
    settings.secret = std::exchange(clusterSecret_, {});
    settings.redisSetup = redis_->setup;
    settings.redisShown = redis_->description;
    settings.redisStats = redisStats_;
    cluster_ = std::make_unique<Cluster>(io_, std::move(settings), *router_, registry_, counters_);
    // The router gets the cluster routes before the cluster starts, so it can look up remote
    // identities as soon as cluster traffic arrives.
    router_->SetCluster(cluster_.get());
    cluster_->Start();
    return true;
}

bool Server::MakeOpsRoutes(std::string& error) {
    // Both callbacks capture `this` and are read later by the ops routes held in limits_.
    auto ops =
        OpsRoutes::Make(options_.metricsAllow,
                        {[this] { return MetricsText(); }, [this] { return Health(); }}, error);
    if (!ops)
        return false;
    limits_.ops = std::make_shared<const OpsRoutes>(std::move(*ops));
    return true;
}

// Starting until the node accepts and, in a cluster, has reached Redis once (or given up
// waiting for it: alone it still serves its own devices); stopping from the first signal.
OpsRoutes::Health Server::Health() const {
    // Stopping outranks everything else, so a node that is shutting down never reports Serving
    // again.
    if (stopping_)
        return OpsRoutes::Health::Stopping;
    if (!startedAt_)
        return OpsRoutes::Health::Starting;
    // Example: a cluster node started 1 s ago that has never connected to Redis is Starting; after
    // 3 s it is Serving even without a connection, since it can still serve its own devices.
    if (cluster_ && redisStats_->connects == 0 &&
        std::chrono::steady_clock::now() - *startedAt_ < kRedisWaitAtStart)
        return OpsRoutes::Health::Starting;
    return OpsRoutes::Health::Serving;
}

std::string Server::MetricsText() const {
    MetricsSnapshot m;
    m.devicesOnline = registry_.DeviceCount();
    m.links = links_.size();
    // Guarded because router_ is null on a server whose construction failed.
    m.counters = router_ ? &router_->Counters() : nullptr;
    m.limits = &counters_;
    if (cluster_) {
        m.redis = redisStats_.get();
        m.knownNodes = cluster_->KnownNodes();
    }
    return RenderMetrics(m);
}

bool Server::ListenOn(Tcp::acceptor& acceptor, std::uint16_t port, std::uint16_t& bound,
                      std::string& error) {
    boost::system::error_code ec;
    const auto address = net::ip::make_address(options_.listen, ec);
    if (ec) {
        error = "bad listen address " + options_.listen;
        return false;
    }
    // Reachable from other hosts, an open platform lets anyone list, call and impersonate
    // every device; that takes an explicit choice.
    if (!address.is_loopback() && !AuthConfigured(options_) && !options_.allowAnonymous) {
        error = "listening on " + options_.listen +
                " without access tokens: give --auth-secret-file or --auth-public-key, or "
                "--allow-anonymous to serve anyone who reaches it";
        return false;
    }
    const Tcp::endpoint endpoint(address, port);
    // Each step runs only if the previous ones succeeded, so the first failure is the one
    // reported.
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
    // The port is read back from the socket, so asking for port 0 records the port the system
    // chose.
    bound = acceptor.local_endpoint().port();
    return true;
}

// Each listener has its own retry timer: a failure on one must not cancel the other's wait.
void Server::Accept(Tcp::acceptor& acceptor, net::steady_timer& retry, net::ssl::context* tls) {
    acceptor.async_accept(
        [this, &acceptor, &retry, tls](boost::system::error_code ec, Tcp::socket socket) {
            // operation_aborted is what Stop's close of the acceptor produces, and no new accept
            // is armed after it.
            if (ec == net::error::operation_aborted || stopping_)
                return;
            if (ec) {
                // Out of descriptors: accepting again at once would spin; wait for links to end.
                VELANTI_PLATFORM_LOG(Warn, "accept failed: %s", ec.message().c_str());
                retry.expires_after(std::chrono::milliseconds(100));
                retry.async_wait([this, &acceptor, &retry, tls](boost::system::error_code waitEc) {
                    if (!waitEc && !stopping_)
                        Accept(acceptor, retry, tls);
                });
                return;
            }
            const auto remote = socket.remote_endpoint(ec);
            const std::string address = ec ? std::string("?") : remote.address().to_string();
            std::shared_ptr<void> slot;
            // Pending upgrades count against the cap. With maxConnections 100, 97 open links and 3
            // upgrades in progress, the next connection is refused.
            if (links_.size() + pendingUpgrades_ >= options_.maxConnections) {
                VELANTI_PLATFORM_LOG(Warn, "connection limit %zu reached, refusing a connection",
                                     options_.maxConnections);
                counters_.connectionsRefused.fetch_add(1, std::memory_order_relaxed);
                socket.close(ec);
            } else if (!(slot = addressCaps_.Take(address))) {
                VELANTI_PLATFORM_LOG(Debug, "%s holds %zu connections, its limit: refusing another",
                                     address.c_str(), addressCaps_.PerAddress());
                counters_.connectionsRefused.fetch_add(1, std::memory_order_relaxed);
                socket.close(ec);
            } else {
                // The matching decrement is in OnOpen or OnUpgradeFailed, whichever the session
                // reaches.
                ++pendingUpgrades_;
                StartSession(std::move(socket), *this, limits_, tls, std::move(slot));
            }
            // Accepting is re-armed after every outcome, refused connections included.
            Accept(acceptor, retry, tls);
        });
}

void Server::OnOpen(const std::shared_ptr<Link>& link) {
    --pendingUpgrades_;
    links_.emplace(link.get(), link);
    // A link whose upgrade finishes after Stop has begun is closed at once, so it still reaches
    // OnClosed and the stop can complete.
    if (stopping_)
        link->Close();
}

void Server::OnRecord(Link& link, std::span<const std::uint8_t> payload) {
    router_->OnRecord(link, payload);
}

void Server::OnClosed(Link& link) {
    // The router is told first, so the link's identities go offline while the link is still in
    // links_.
    router_->OnClosed(link);
    links_.erase(&link);
    // The last link to leave during a stop completes it, whether it closed politely or was
    // aborted.
    if (stopping_ && links_.empty())
        FinishStop();
}

void Server::FinishStop() {
    // The grace timer is cancelled; its handler would only find an empty links_ anyway.
    graceTimer_.cancel();
    // The exchange makes the callback run at most once, even if FinishStop is reached again.
    auto done = std::exchange(stopped_, nullptr);
    if (cluster_) {
        // Redis learns that this node and its devices are gone before the loop ends.
        cluster_->Stop(std::move(done));
        return;
    }
    if (done)
        done();
}

void Server::Stop(std::function<void()> stopped) {
    // A second Stop is ignored, along with its callback.
    if (stopping_)
        return;
    stopping_ = true;
    stopped_ = std::move(stopped);
    boost::system::error_code ec;
    acceptor_.close(ec);
    retryTimer_.cancel();
    tlsAcceptor_.close(ec);
    tlsRetryTimer_.cancel();
    VELANTI_PLATFORM_LOG(Info, "stopping: closing %zu link(s)", links_.size());
    // Copy: Close() reports later, but keep the iteration independent of that promise.
    std::vector<std::shared_ptr<Link>> links;
    for (auto& [ptr, link] : links_)
        links.push_back(link);
    for (auto& link : links)
        link->Close();
    // With no links there is nothing to wait for, so the stop finishes immediately.
    if (links_.empty()) {
        FinishStop();
        return;
    }
    graceTimer_.expires_after(std::chrono::seconds(1));
    graceTimer_.async_wait([this](boost::system::error_code) {
        // Abort reports closing through a posted OnClosed, so links_ is not erased while this loop
        // walks it. The resulting OnClosed calls end the stop through FinishStop.
        for (auto& [ptr, link] : links_)
            AbortSession(*link);
    });
}

} // namespace velanti::platform
