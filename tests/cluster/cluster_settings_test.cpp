// The cluster's settings: flags, and the Redis address resolved once at start-up.
#include "cluster/redis_address.h"
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velanti::platform::testing {

namespace {

std::variant<Options, OptionsError> Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "velanti-platform");
    return ParseOptions(static_cast<int>(args.size()), args.data());
}

} // namespace

TEST(ClusterSettings, WithoutRedisTheNodeIsAlone) {
    const auto o = std::get<Options>(Parse({}));
    EXPECT_TRUE(o.redis.empty());
    EXPECT_EQ(o.lease.count(), 0); // the server takes half the idle time-out
}

TEST(ClusterSettings, Flags) {
    const auto o = std::get<Options>(Parse(
        {"--redis", "10.0.0.5:6379", "--node-id=node-1.rack_2:19000", "--lease", "12",
         "--cluster-secret-file", "/etc/velanti/cluster.secret", "--redis-timeout", "250",
         "--max-connections-per-address", "50", "--login-burst", "2", "--login-interval", "3000"}));
    EXPECT_EQ(o.redis, "10.0.0.5:6379");
    EXPECT_EQ(o.nodeId, "node-1.rack_2:19000");
    EXPECT_EQ(o.lease.count(), 12);
    EXPECT_EQ(o.clusterSecretFile, "/etc/velanti/cluster.secret");
    EXPECT_EQ(o.redisTimeout.count(), 250);
    EXPECT_EQ(o.maxConnectionsPerAddress, 50u);
    EXPECT_EQ(o.loginBurst, 2);
    EXPECT_EQ(o.loginRefill.count(), 3000);

    const auto defaults = std::get<Options>(Parse({}));
    EXPECT_EQ(defaults.redisTimeout.count(), 1000);
    EXPECT_EQ(defaults.maxConnectionsPerAddress, 0u);

    // A node name ends up inside Redis key names and hash tags.
    const std::vector<std::vector<const char*>> refused = {
        {"--redis", "no-port"},
        {"--redis="},
        {"--node-id", "a{b}"},
        {"--node-id", "a b"},
        {"--node-id", ""},
        {"--lease", "0"},
        {"--lease", "3601"},
        {"--lease", "ten"},
        {"--redis"},
        // Without the cluster secret anyone reaching Redis could speak for a node.
        {"--redis", "10.0.0.5:6379"},
        {"--cluster-secret-file="},
        {"--redis-timeout", "0"},
        {"--redis-timeout", "60001"},
        {"--max-connections-per-address", "-1"},
        {"--login-burst", "0"},
        {"--login-interval", "0"},
        {"--node-id="
         "0123456789012345678901234567890123456789012345678901234567890123x"},
    };
    for (const auto& args : refused)
        EXPECT_TRUE(std::holds_alternative<OptionsError>(Parse(args)))
            << args.front() << " " << (args.size() > 1 ? args[1] : "");
}

TEST(ClusterSettings, RedisAddress) {
    struct Case {
        const char* text;
        const char* address; // nullptr: refused
        unsigned port;
    };
    const Case cases[] = {
        {"127.0.0.1:6379", "127.0.0.1", 6379},
        {"[::1]:7000", "::1", 7000},
        {"localhost:6380", nullptr, 6380}, // resolves; the address depends on the resolver
        {"127.0.0.1", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:63x", nullptr, 0},
        {":6379", nullptr, 0},
        {"no-such-host.invalid:6379", nullptr, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto a = ResolveRedisAddress(c.text, error);
        if (c.port == 0) {
            EXPECT_FALSE(a) << c.text;
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        ASSERT_TRUE(a) << c.text << ": " << error;
        EXPECT_EQ(a->port, c.port) << c.text;
        if (c.address) {
            EXPECT_EQ(a->address, c.address) << c.text;
        }
    }
}

} // namespace velanti::platform::testing
