#include "cluster_processes.h"

#include "cluster_secret.h"

#include <hiredis/hiredis.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace velanti::platform::bench {

namespace net = boost::asio;
using Tcp = net::ip::tcp;

Redis::Redis()
    : port_(FreePort()),
      process_(std::make_unique<Child>(
          std::vector<std::string>{"/usr/bin/redis-server", "--port", std::to_string(port_),
                                   "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
                                   "--logfile", "/dev/null"},
          false)) {
    for (int i = 0; i < 100; ++i) {
        if (InfoField("used_memory") > 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("redis-server did not start");
}

long long Redis::InfoField(const std::string& name) const {
    redisContext* c = redisConnect("127.0.0.1", port_);
    long long value = -1;
    if (c && !c->err) {
        if (auto* r = static_cast<redisReply*>(redisCommand(c, "INFO memory"))) {
            if (r->type == REDIS_REPLY_STRING) {
                const std::string text(r->str, r->len);
                const auto at = text.find(name + ":");
                if (at != std::string::npos)
                    value = std::stoll(text.substr(at + name.size() + 1));
            }
            freeReplyObject(r);
        }
    }
    if (c)
        redisFree(c);
    return value;
}

Node::Node(const std::string& program, const Redis& redis, const std::string& name) {
    // The device-list figure asks for the whole list many times in a row on one link.
    process_ = std::make_unique<Child>(
        std::vector<std::string>{program, "--port", "0", "--log-level", "warn", "--redis",
                                 "127.0.0.1:" + std::to_string(redis.Port()), "--node-id", name,
                                 "--cluster-secret-file", velanti::testing::ClusterSecretFile(),
                                 "--lease", "8", "--max-connections", "100000", "--list-burst",
                                 "1000000"},
        true);
    port_ = AnnouncedPort(*process_);
}

Tcp::endpoint Node::Endpoint() const {
    return {net::ip::make_address("127.0.0.1"), port_};
}

} // namespace velanti::platform::bench
