// Several platform nodes sharing one redis-server, alone and behind haproxy, with devices and
// callers as velanti-device processes; every process on 127.0.0.1, started and stopped here.
#include "child_process.h"
#include "cluster_processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

const char* kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* kProbeId = "0A0B0C0D-0000-0000-0000-000000000001";
const std::vector<std::string> kLoopbackOnly = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                                "VELANTI_LAN_BIND_ADDRESS=127.0.0.1"};
// The SDK pauses this long before it links again after a drop.
constexpr auto kReconnectPause = 3s;

// haproxy in TCP mode in front of the nodes, as docs/cluster.md deploys it: a node that does
// not accept is skipped, a dead one is marked down by the health check.
class Haproxy {
public:
    explicit Haproxy(const std::vector<const Node*>& nodes) : port_(FreeTcpPort()) {
        config_ = "/tmp/velanti-cluster-haproxy-" + std::to_string(getpid()) + "-" +
                  std::to_string(port_) + ".cfg";
        std::ofstream out(config_);
        out << "global\n  maxconn 1000\n"
               "defaults\n  mode tcp\n  timeout connect 1s\n  timeout client 1h\n"
               "  timeout server 1h\n  retries 3\n  option redispatch\n"
               "frontend platform\n  bind 127.0.0.1:"
            << port_ << "\n  default_backend nodes\nbackend nodes\n  balance roundrobin\n";
        for (const Node* node : nodes)
            out << "  server " << node->name << " 127.0.0.1:" << node->port
                << " check inter 500ms fall 1 rise 1\n";
        out.close();
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/haproxy", "-db", "-f", config_});
        // The proxy is up once it accepts connections; give it its first health checks.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(process_->Running()) << process_->Output();
    }
    ~Haproxy() {
        process_->Stop();
        unlink(config_.c_str());
    }
    int Port() const { return port_; }

private:
    int port_;
    std::string config_;
    std::unique_ptr<ChildProcess> process_;
};

std::unique_ptr<ChildProcess> StartDevice(std::vector<std::string> args) {
    std::vector<std::string> argv = {BinaryPath("tools/device/velanti-device")};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, kLoopbackOnly);
}

std::unique_ptr<ChildProcess> ServeDevice(int platformPort, int seconds) {
    auto device =
        StartDevice({"serve", "--id", kDeviceId, "--platform", At(platformPort), "--text",
                     "hello from the device", "--stats", "--duration", std::to_string(seconds)});
    EXPECT_TRUE(device->WaitForOutput("link up", 15s)) << device->Output();
    return device;
}

// A device that only asks for the list: true when `kDeviceId` is in what `platformPort` sends.
bool ListedThrough(int platformPort) {
    auto probe = StartDevice({"serve", "--id", kProbeId, "--platform", At(platformPort), "--source",
                              "none", "--list-devices", "--duration", "4"});
    probe->Wait(30s);
    return probe->Output().find("online: " + std::string(kDeviceId)) != std::string::npos;
}

void ExpectMediaBothWays(const std::string& callerOut, const std::string& deviceOut) {
    for (const std::string* out : {&callerOut, &deviceOut}) {
        const std::string line = LastLineStartingWith(*out, "summary ");
        SCOPED_TRACE(line);
        EXPECT_NE(out->find("connected, direct path"), std::string::npos);
        EXPECT_GT(FieldValue(line, "video_sent_frames"), 10);
        EXPECT_GT(FieldValue(line, "video_received_frames"), 10);
        EXPECT_GT(FieldValue(line, "audio_received_frames"), 10);
    }
    EXPECT_NE(callerOut.find("hello from the device"), std::string::npos) << callerOut;
}

long long ReceivedVideo(ChildProcess& p) {
    return FieldValue(LastLineStartingWith(p.Output(), "stats "), "video_received_frames");
}

// Waits until `p`'s received video count has grown by more than `frames`.
bool MediaKeepsFlowing(ChildProcess& p, long long frames, std::chrono::seconds within) {
    const long long before = ReceivedVideo(p);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReceivedVideo(p) > before + frames)
            return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

} // namespace

TEST(Cluster, DeviceOnOneNodeIsListedAndCalledFromAnother) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    auto device = ServeDevice(a.port, 40);

    auto caller = StartDevice({"call", kDeviceId, "--platform", At(b.port), "--list-devices",
                               "--text", "hello from the caller", "--duration", "6"});
    EXPECT_EQ(caller->Wait(40s), 0) << caller->Output();
    EXPECT_EQ(device->Stop(), 0);
    const std::string callerOut = caller->Output();
    EXPECT_NE(callerOut.find("online: " + std::string(kDeviceId)), std::string::npos) << callerOut;
    ExpectMediaBothWays(callerOut, device->Output());
    EXPECT_NE(device->Output().find("hello from the caller"), std::string::npos);
    EXPECT_NE(b.Log().find("calls " + std::string(kDeviceId) + " on another node"),
              std::string::npos)
        << b.Log();
}

TEST(Cluster, CallThroughHaproxyInFrontOfTwoNodes) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    Haproxy proxy({&a, &b});
    auto device = ServeDevice(proxy.Port(), 40);
    auto caller =
        StartDevice({"call", kDeviceId, "--platform", At(proxy.Port()), "--duration", "6"});
    EXPECT_EQ(caller->Wait(40s), 0) << caller->Output();
    EXPECT_EQ(device->Stop(), 0);
    ExpectMediaBothWays(caller->Output(), device->Output());
    // Round robin put the two on different nodes, so the call crossed between them.
    const std::string crossed = "calls " + std::string(kDeviceId) + " on another node";
    EXPECT_TRUE(a.Log().find(crossed) != std::string::npos ||
                b.Log().find(crossed) != std::string::npos)
        << a.Log() << b.Log();
}

TEST(Cluster, DeviceMovesToASurvivingNodeAndTheCallKeepsItsMedia) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    Haproxy proxy({&a, &b});
    // Round robin: the device goes to the first node, the caller to the second.
    auto device = ServeDevice(proxy.Port(), 60);
    auto caller = StartDevice(
        {"call", kDeviceId, "--platform", At(proxy.Port()), "--stats", "--duration", "60"});
    ASSERT_TRUE(caller->WaitForOutput("connected, direct path", 30s)) << caller->Output();
    ASSERT_TRUE(MediaKeepsFlowing(*caller, 10, 20s)) << caller->Output();

    Node& deviceNode =
        a.Log().find("device " + std::string(kDeviceId) + " online") != std::string::npos ? a : b;
    Node& survivor = &deviceNode == &a ? b : a;
    deviceNode.process->Stop(9);

    const auto within = std::chrono::seconds(kLeaseSeconds) + kReconnectPause + 10s;
    EXPECT_TRUE(device->WaitForOutput("link up", within, 2)) << device->Output();
    EXPECT_TRUE(
        survivor.process->WaitForOutput("device " + std::string(kDeviceId) + " online", 10s))
        << survivor.Log();
    EXPECT_TRUE(ListedThrough(survivor.port));
    EXPECT_TRUE(MediaKeepsFlowing(*caller, 20, 20s)) << "media stopped with the node";
    caller->Stop();
    device->Stop();
}

TEST(Cluster, NodesServeLocalCallsWithoutRedisAndRejoinWhenItReturns) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    auto device = ServeDevice(a.port, 90);

    redis.Stop();
    ASSERT_TRUE(a.process->WaitForOutput("Redis unreachable", 10s)) << a.Log();
    auto local = StartDevice({"call", kDeviceId, "--platform", At(a.port), "--duration", "5"});
    EXPECT_EQ(local->Wait(40s), 0) << local->Output();
    EXPECT_NE(local->Output().find("connected, direct path"), std::string::npos) << local->Output();
    // Several reconnection attempts back off instead of spinning; the node is still up.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(a.process->Running());

    redis.Start();
    // A new, empty Redis: each node publishes what it holds again.
    EXPECT_TRUE(a.process->WaitForOutput("publishing 1 device(s)", 20s)) << a.Log();
    EXPECT_TRUE(b.process->WaitForOutput("Redis reachable", 20s, 2)) << b.Log();
    EXPECT_TRUE(ListedThrough(b.port));
    auto remote = StartDevice({"call", kDeviceId, "--platform", At(b.port), "--duration", "5"});
    EXPECT_EQ(remote->Wait(40s), 0) << remote->Output();
    EXPECT_NE(remote->Output().find("connected, direct path"), std::string::npos)
        << remote->Output();
    device->Stop();
}

TEST(Cluster, DevicesOfALostNodeLeaveTheListWithinTheLease) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    // Straight to node A, so the device has nowhere to go once A is gone.
    auto device = ServeDevice(a.port, 60);
    ASSERT_TRUE(ListedThrough(b.port));
    a.process->Stop(9);
    const auto deadline =
        std::chrono::steady_clock::now() + 3 * std::chrono::seconds(kLeaseSeconds) + 10s;
    bool listed = true;
    while (listed && std::chrono::steady_clock::now() < deadline)
        listed = ListedThrough(b.port);
    EXPECT_FALSE(listed) << b.Log();
    EXPECT_TRUE(b.process->WaitForOutput("node node-a lost its lease", 1s)) << b.Log();
    device->Stop();
}
