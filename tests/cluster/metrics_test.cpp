// /metrics and /healthz of a running cluster node, read over plain HTTP from loopback after
// logins and calls it answered.
#include "cluster_processes.h"
#include "redis_processes.h"
#include "ws_probe.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using namespace velanti::testing;
using namespace std::chrono_literals;
namespace vp = velanti::platform;

namespace {

// The value of the sample `name` (with its labels, as written) in a metrics text; -1: absent.
double Sample(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(name + " ", 0) == 0)
            return std::stod(line.substr(name.size() + 1));
    return -1;
}

} // namespace

TEST(NodeMetrics, CountWhatTheNodeAnsweredAndWhatItSeesOfRedis) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    const auto port = static_cast<std::uint16_t>(a.port);
    const PeerUuid device = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
    const PeerUuid absent = *PeerUuid::Parse("0A0B0C0D-0000-0000-0000-0000000000FF");

    WsClient deviceLink(port);
    ASSERT_TRUE(LoggedIn(deviceLink, device));
    WsClient caller(port);
    caller.Send(vp::BuildCall(device));
    ASSERT_TRUE(NextRecord(caller, vp::SIG_CALL_REPLY, 5s));
    caller.Send(vp::BuildCall(absent));
    ASSERT_TRUE(NextRecord(caller, vp::SIG_CALL_REPLY, 5s));
    WsClient zero(port);
    zero.Send(vp::BuildLogin(PeerUuid{}));
    ASSERT_TRUE(NextRecord(zero, vp::SIG_LOGIN_REPLY, 5s));

    // Node b is known once a's poll or b's announcement has been read.
    HttpAnswer metrics;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        metrics = HttpGet(a.port, "/metrics");
        if (Sample(metrics.body, "velanti_cluster_nodes") == 2)
            break;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(metrics.status, 200u);
    const std::string& text = metrics.body;
    struct Expect {
        const char* sample;
        double value;
    };
    const Expect expected[] = {
        {"velanti_devices_online", 1},
        {"velanti_links_open", 3},
        {"velanti_logins_total{status=\"ok\"}", 1},
        {"velanti_logins_total{status=\"invalid_id\"}", 1},
        {"velanti_calls_total{status=\"ok\"}", 1},
        {"velanti_calls_total{status=\"target_offline\"}", 1},
        {"velanti_calls_total{status=\"too_many_calls\"}", 0},
        {"velanti_redis_up", 1},
        {"velanti_redis_connects_total", 1},
        {"velanti_redis_losses_total", 0},
        {"velanti_cluster_nodes", 2},
        {"velanti_logins_rate_limited_total", 0},
        {"velanti_device_lists_dropped_total", 0},
        {"velanti_connections_refused_total", 0},
        {"velanti_node_messages_rejected_total", 0},
        {"velanti_redis_timeouts_total", 0},
    };
    for (const auto& e : expected)
        EXPECT_EQ(Sample(text, e.sample), e.value) << e.sample << "\n" << text;
    // Every command answered falls into the +Inf bucket; the buckets only grow.
    const double count = Sample(text, "velanti_redis_command_seconds_count");
    EXPECT_GT(count, 0) << text;
    EXPECT_EQ(Sample(text, "velanti_redis_command_seconds_bucket{le=\"+Inf\"}"), count);
    EXPECT_LE(Sample(text, "velanti_redis_command_seconds_bucket{le=\"0.001\"}"),
              Sample(text, "velanti_redis_command_seconds_bucket{le=\"0.01\"}"));
    EXPECT_NE(text.find("# TYPE velanti_redis_command_seconds histogram"), std::string::npos);

    const auto health = HttpGet(a.port, "/healthz");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, "serving\n");

    // Redis away: the node says so, and comes back counted.
    redis.Stop();
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until &&
         Sample(HttpGet(a.port, "/metrics").body, "velanti_redis_up") != 0;)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Sample(HttpGet(a.port, "/metrics").body, "velanti_redis_losses_total"), 1);
    EXPECT_EQ(HttpGet(a.port, "/healthz").status, 200u) << "alone, it still serves";
    redis.Start();
    ASSERT_TRUE(a.process->WaitForOutput("cluster: publishing", 15s, 2)) << a.Log();
    const auto back = HttpGet(a.port, "/metrics").body;
    EXPECT_EQ(Sample(back, "velanti_redis_up"), 1) << back;
    EXPECT_EQ(Sample(back, "velanti_redis_connects_total"), 2) << back;
}
