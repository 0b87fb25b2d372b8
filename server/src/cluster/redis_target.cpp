#include "cluster/redis_target.h"

#include "auth/secret_file.h"
#include "cluster/redis_url.h"
#include "cluster/sentinel_locator.h"
#include "log.h"

#include <openssl/ssl.h>

namespace velanti::platform {

namespace net = boost::asio;

namespace {

// Builds a client context that refuses anything below TLS 1.2 and verifies the peer against the
// system's CA store when caFile is empty, or against caFile otherwise; if loading fails it sets
// error and returns null.
std::shared_ptr<net::ssl::context> MakeClientTls(const std::string& caFile, std::string& error) {
    auto tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
    tls->set_verify_mode(net::ssl::verify_peer);
    boost::system::error_code ec;
    if (caFile.empty())
        tls->set_default_verify_paths(ec);
    else
        tls->load_verify_file(caFile, ec);
    if (ec) {
        error = "cannot load the Redis CA certificates " +
                (caFile.empty() ? std::string("of the system") : caFile) + ": " + ec.message();
        return nullptr;
    }
    return tls;
}

} // namespace

std::optional<RedisTarget> MakeRedisTarget(net::io_context& io, const Options& options,
                                           std::string& error) {
    const bool viaSentinel = !options.redisSentinels.empty();
    // Neither --redis nor sentinels means a single node, but any other Redis flag given then is an
    // error rather than silently ignored.
    if (options.redis.empty() && !viaSentinel) {
        if (!options.redisMaster.empty() || !options.redisPasswordFile.empty() ||
            !options.redisCaFile.empty() || !options.redisUser.empty())
            error = "the Redis settings need --redis or --redis-sentinel";
        return std::nullopt;
    }
    if (viaSentinel && !options.redis.empty()) {
        error = "give either --redis or --redis-sentinel, not both";
        return std::nullopt;
    }
    // The sentinels and the master name must be both set or both absent; on the --redis route this
    // also rejects a stray --redis-master.
    if (viaSentinel != !options.redisMaster.empty()) {
        error = "--redis-sentinel and --redis-master go together";
        return std::nullopt;
    }
    RedisTarget target;
    RedisUrl url;
    // Via Sentinel the URL carries only the user; host and port stay unset and target.address
    // keeps its default, since the locator finds the primary.
    if (viaSentinel) {
        url.user = options.redisUser;
        if (!options.redisCaFile.empty()) {
            error = "TLS to a primary found through Sentinel is not supported; "
                    "--redis-ca needs --redis rediss://...";
            return std::nullopt;
        }
        std::vector<RedisAddress> sentinels;
        for (const auto& s : options.redisSentinels) {
            auto a = ResolveRedisAddress(s, error);
            if (!a) {
                error = "--redis-sentinel: " + error;
                return std::nullopt;
            }
            sentinels.push_back(std::move(*a));
        }
        target.setup.sentinel =
            std::make_shared<SentinelLocator>(io, std::move(sentinels), options.redisMaster);
        target.description = "the primary of " + options.redisMaster + " (Sentinel)";
    } else {
        auto parsed = ParseRedisUrl(options.redis, error);
        if (!parsed)
            return std::nullopt;
        url = std::move(*parsed);
        if (!url.password.empty())
            VELANTI_PLATFORM_LOG(Warn, "the Redis password in --redis is visible to every local "
                                       "user in the process list; use --redis-password-file");
        if (!options.redisUser.empty()) {
            if (!url.user.empty()) {
                error = "give the Redis user once: in the URL or with --redis-user";
                return std::nullopt;
            }
            url.user = options.redisUser;
        }
        // Brackets are put back around an IPv6 host so the text reads as HOST:PORT, e.g. host ::1
        // and port 6379 give "[::1]:6379".
        auto address = ResolveRedisAddress(
            (url.host.find(':') == std::string::npos ? url.host : "[" + url.host + "]") + ":" +
                std::to_string(url.port),
            error);
        if (!address)
            return std::nullopt;
        target.address = std::move(*address);
        if (!url.tls && !options.redisCaFile.empty()) {
            error = "--redis-ca is for rediss:// URLs";
            return std::nullopt;
        }
        if (url.tls) {
            target.setup.tls = MakeClientTls(options.redisCaFile, error);
            if (!target.setup.tls)
                return std::nullopt;
            target.setup.tlsHost = url.host;
        }
        target.description = RedactedRedisUrl(url);
    }
    // The file password serves both routes; a password in the URL and a file together are refused
    // so neither silently wins.
    if (!options.redisPasswordFile.empty()) {
        if (!url.password.empty()) {
            error = "give the Redis password once: in the URL or in --redis-password-file";
            return std::nullopt;
        }
        auto password = ReadSecretFile(options.redisPasswordFile, error);
        if (!password)
            return std::nullopt;
        url.password = std::move(*password);
    }
    // A named user without a password is refused; a password without a user authenticates as the
    // default user.
    if (url.password.empty() && !url.user.empty()) {
        error = "the Redis user " + url.user + " needs a password (in the URL or a file)";
        return std::nullopt;
    }
    target.setup.user = url.user;
    target.setup.password = url.password;
    return target;
}

} // namespace velanti::platform
