// Nodes that find Redis through Sentinel: a primary, a replica and three sentinels on
// 127.0.0.1; after a failover to the replica the device lists hold every device again.
#include "cluster_secret.h"
#include "redis_processes.h"
#include "ws_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace velanti::testing;
using namespace std::chrono_literals;
using velanti::platform::testing::DeviceCrowd;

namespace {

constexpr const char* kMaster = "velanti";
constexpr int kDevicesPerNode = 40;

std::vector<PeerUuid> Ids(unsigned node) {
    std::vector<PeerUuid> ids;
    for (int i = 0; i < kDevicesPerNode; ++i) {
        char text[37];
        std::snprintf(text, sizeof text, "5E5E5E5E-0000-0000-%04X-%012X", node, i + 1);
        ids.push_back(*PeerUuid::Parse(text));
    }
    return ids;
}

// Polls the list through `viewer` until it holds every one of `ids`, for up to `within`.
bool AllListed(WsClient& viewer, const std::vector<PeerUuid>& ids, std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto listed = DeviceList(viewer);
        bool all = true;
        for (const auto& id : ids)
            all = all && listed.contains(id.Text());
        if (all)
            return true;
        std::this_thread::sleep_for(300ms);
    }
    return false;
}

} // namespace

TEST(SentinelFailover, NodesFollowTheNewPrimaryAndEveryDeviceStaysListed) {
    RedisProcess primary;
    RedisProcess replica({"--replicaof", "127.0.0.1", std::to_string(primary.Port())});
    ASSERT_TRUE(replica.Process().WaitForOutput("sync: Finished with success", 15s))
        << replica.Process().Output();
    std::vector<std::unique_ptr<SentinelProcess>> sentinels;
    std::string sentinelList;
    for (int i = 0; i < 3; ++i) {
        sentinels.push_back(std::make_unique<SentinelProcess>(kMaster, primary.Port(), 2));
        sentinelList +=
            (i ? "," : "") + std::string("127.0.0.1:") + std::to_string(sentinels.back()->Port());
    }

    std::vector<std::unique_ptr<ChildProcess>> nodes;
    std::vector<int> ports;
    for (const char* name : {"node-a", "node-b"}) {
        ports.push_back(FreeTcpPort());
        nodes.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            BinaryPath("server/velanti-platform"), "--port", std::to_string(ports.back()),
            "--node-id", name, "--lease", "4", "--redis-sentinel", sentinelList, "--redis-master",
            kMaster, "--cluster-secret-file", ClusterSecretFile(), "--log-level", "debug"}));
        ASSERT_TRUE(nodes.back()->WaitForOutput("cluster: publishing", 15s))
            << nodes.back()->Output();
    }
    const auto idsA = Ids(1);
    const auto idsB = Ids(2);
    DeviceCrowd crowdA(static_cast<std::uint16_t>(ports[0]), idsA);
    DeviceCrowd crowdB(static_cast<std::uint16_t>(ports[1]), idsB);
    auto every = idsA;
    every.insert(every.end(), idsB.begin(), idsB.end());
    WsClient viewerA(static_cast<std::uint16_t>(ports[0]));
    WsClient viewerB(static_cast<std::uint16_t>(ports[1]));
    ASSERT_TRUE(AllListed(viewerB, every, 10s));

    // A sentinel takes a moment to learn the replica from the primary.
    std::optional<std::string> failover;
    for (auto until = std::chrono::steady_clock::now() + 15s;
         std::chrono::steady_clock::now() < until;) {
        failover = RedisCommand(sentinels[0]->Port(), {"SENTINEL", "FAILOVER", kMaster});
        if (failover == "OK")
            break;
        std::this_thread::sleep_for(500ms);
    }
    ASSERT_EQ(failover, "OK");
    const std::string moved = "connected to 127.0.0.1:" + std::to_string(replica.Port());
    for (auto& node : nodes)
        EXPECT_TRUE(node->WaitForOutput(moved, 30s)) << node->Output();
    EXPECT_NE(RedisCommand(replica.Port(), {"ROLE"})->find("master"), std::string::npos);

    // Both nodes list every device, and the new primary holds each node's device set whole.
    EXPECT_TRUE(AllListed(viewerA, every, 15s)) << nodes[0]->Output();
    EXPECT_TRUE(AllListed(viewerB, every, 15s)) << nodes[1]->Output();
    for (const char* name : {"node-a", "node-b"})
        EXPECT_EQ(RedisCommand(replica.Port(), {"SCARD", "vp:{" + std::string(name) + "}:devices"}),
                  std::to_string(kDevicesPerNode));
}
