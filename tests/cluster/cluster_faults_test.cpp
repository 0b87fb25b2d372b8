// Two nodes sharing one redis-server when things go wrong, seen by raw WebSocket clients:
// membership learnt at once, Redis stopped mid-run, node messages published by someone who is
// not a node, and caller identities evicted from a busy link.
#include "cluster/keys.h"
#include "cluster/node_message.h"
#include "cluster/node_seal.h"
#include "cluster_processes.h"
#include "ws_probe.h"

#include <hiredis/hiredis.h>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>

using namespace velanti::testing;
using namespace velanti::platform;
using namespace std::chrono_literals;

namespace {

using Ids = std::set<std::string>;

const PeerUuid kDeviceA = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
const PeerUuid kDeviceB = *PeerUuid::Parse("0A0B0C0D-0000-0000-0000-000000000002");
constexpr auto kOk = static_cast<std::uint32_t>(Status::Ok);
constexpr auto kOffline = static_cast<std::uint32_t>(Status::TargetOffline);

std::uint16_t Port(const Node& n) {
    return static_cast<std::uint16_t>(n.port);
}

struct CallReply {
    std::uint32_t status = ~0u;
    PeerUuid caller;
};

// Calls `device` from `c`; the reply's status ~0u when none came within `within`.
CallReply Call(WsClient& c, const PeerUuid& device, std::chrono::milliseconds within = 10s) {
    c.Send(BuildCall(device));
    const auto r = NextRecord(c, SIG_CALL_REPLY, within);
    if (!r)
        return {};
    return {ReadU32(*r, 40), ReadUuid(*r, 24)};
}

// A plain connection to the test's redis-server, as anyone with access to Redis has one.
class RedisUser {
public:
    explicit RedisUser(int port) : c_(redisConnect("127.0.0.1", port)) {
        if (!c_ || c_->err)
            throw std::runtime_error("cannot reach redis-server");
    }
    ~RedisUser() { redisFree(c_); }
    // The reply's integer, or its string; "(nil)" for nil.
    std::string Run(const std::vector<std::string>& args) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lengths.push_back(a.size());
        }
        auto* r = static_cast<redisReply*>(
            redisCommandArgv(c_, static_cast<int>(args.size()), argv.data(), lengths.data()));
        if (!r)
            return "(no reply)";
        std::string out = r->type == REDIS_REPLY_INTEGER ? std::to_string(r->integer)
                          : r->type == REDIS_REPLY_NIL   ? "(nil)"
                                                         : std::string(r->str, r->len);
        freeReplyObject(r);
        return out;
    }
    // Subscribes this connection and returns the payload of the next message on `channel`.
    std::string NextMessage(const std::string& channel) {
        if (!subscribed_) {
            freeReplyObject(redisCommand(c_, "SUBSCRIBE %b", channel.data(), channel.size()));
            subscribed_ = true;
        }
        void* reply = nullptr;
        if (redisGetReply(c_, &reply) != REDIS_OK || !reply)
            return {};
        auto* r = static_cast<redisReply*>(reply);
        std::string out;
        if (r->type == REDIS_REPLY_ARRAY && r->elements == 3)
            out.assign(r->element[2]->str, r->element[2]->len);
        freeReplyObject(r);
        return out;
    }

private:
    redisContext* c_;
    bool subscribed_ = false;
};

// Stops redis-server in its tracks (the kernel still accepts connections for it) until the end
// of the scope, or Resume().
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~Stopped() { Resume(); }
    void Resume() {
        if (std::exchange(stopped_, false))
            kill(pid_, SIGCONT);
    }

private:
    pid_t pid_;
    bool stopped_ = true;
};

} // namespace

// Both nodes renew every 5 s: only their announcements can make them see each other at once.
TEST(ClusterMembership, ADeviceIsListedOnTheOtherNodeRightAfterItsLogin) {
    Redis redis;
    Node a("node-a", redis, {"--lease", "20"});
    Node b("node-b", redis, {"--lease", "20"});
    // node-a read the node set before node-b joined; node-b's announcement tells it.
    WsClient onB(Port(b));
    ASSERT_TRUE(LoggedIn(onB, kDeviceB));
    WsClient listerOnA(Port(a));
    EXPECT_EQ(DeviceList(listerOnA), (Ids{kDeviceB.Text()}));
    WsClient onA(Port(a));
    ASSERT_TRUE(LoggedIn(onA, kDeviceA));
    WsClient listerOnB(Port(b));
    EXPECT_EQ(DeviceList(listerOnB), (Ids{kDeviceA.Text(), kDeviceB.Text()}));
    EXPECT_NE(a.Log().find("node node-b has joined"), std::string::npos) << a.Log();
}

TEST(ClusterRedisStall, CrossNodeCallsFailWithinTheDeadlineLocalOnesWorkAndTheNodeRejoins) {
    Redis redis;
    Node a("node-a", redis, {"--redis-timeout", "1000"});
    Node b("node-b", redis, {"--redis-timeout", "1000"});
    WsClient onA(Port(a));
    ASSERT_TRUE(LoggedIn(onA, kDeviceA));
    WsClient onB(Port(b));
    ASSERT_TRUE(LoggedIn(onB, kDeviceB));
    WsClient caller(Port(b));
    ASSERT_EQ(Call(caller, kDeviceA).status, kOk);

    Stopped stopped(redis.Pid());
    // Refused as for a device that is offline; without a deadline no reply would ever come.
    EXPECT_EQ(Call(caller, kDeviceA, 8s).status, kOffline);
    EXPECT_TRUE(
        b.process->WaitForOutput("Redis unreachable, serving this node's connections only", 5s))
        << b.Log();
    // Calls within the node go through while Redis is stopped.
    const auto local = Call(caller, kDeviceB, 8s);
    EXPECT_EQ(local.status, kOk);
    const auto connect = NextRecord(onB, SIG_CONNECT_REQUEST, 10s);
    ASSERT_TRUE(connect);
    EXPECT_EQ(ReadUuid(*connect, 8), local.caller);
    EXPECT_EQ(DeviceList(caller), (Ids{kDeviceB.Text()}));

    stopped.Resume();
    // Once Redis answers, node-b publishes itself again and reaches node-a's device.
    CallReply again;
    for (int i = 0; i < 40 && again.status != kOk; ++i) {
        std::this_thread::sleep_for(500ms);
        again = Call(caller, kDeviceA);
    }
    EXPECT_EQ(again.status, kOk) << b.Log();
    // node-a may still be publishing its devices again (its lease may have lapsed meanwhile).
    Ids listed;
    for (int i = 0; i < 20 && listed.size() < 2; ++i) {
        listed = DeviceList(caller);
        if (listed.size() < 2)
            std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(listed, (Ids{kDeviceA.Text(), kDeviceB.Text()}));
}

TEST(ClusterSeal, NodeMessagesFromAnyoneButANodeAreDropped) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    WsClient device(Port(a));
    ASSERT_TRUE(LoggedIn(device, kDeviceA));
    RedisUser user(redis.Port());
    const std::string inbox = keys::Inbox("node-a");
    const PeerUuid forgedCaller = *PeerUuid::Parse("0F0F0F0F-0000-0000-0000-0000000000F0");
    const std::string connect =
        Encode(NodeMessage{NodeMessage::Kind::Connect, "node-b", kDeviceA, forgedCaller, {}});
    struct Case {
        const char* what;
        std::string bytes;
    };
    NodeSeal wrongSecret(std::string(32, 'w'), 1);
    const Case forgeries[] = {
        {"unsealed", connect},
        {"sealed with another secret", wrongSecret.Seal(inbox, connect)},
    };
    for (const auto& f : forgeries)
        EXPECT_EQ(user.Run({"PUBLISH", inbox, f.bytes}), "1") << f.what;

    // A real call: a watcher on node-a's channel keeps the sealed connect message.
    RedisUser watcher(redis.Port());
    WsClient caller(Port(b));
    auto heard = std::async(std::launch::async, [&] { return watcher.NextMessage(inbox); });
    std::this_thread::sleep_for(200ms); // the watcher subscribes
    const auto call = Call(caller, kDeviceA);
    ASSERT_EQ(call.status, kOk);
    const std::string genuine = heard.get();
    // Published again by someone with Redis access: a replay.
    EXPECT_EQ(user.Run({"PUBLISH", inbox, genuine}), "2"); // node-a and the watcher
    // Channel messages arrive in order: the forgeries and the replay came before this call.
    const auto last = Call(caller, kDeviceA);
    ASSERT_EQ(last.status, kOk);

    std::vector<PeerUuid> connects;
    while (auto r = NextRecord(device, SIG_CONNECT_REQUEST, 1s))
        connects.push_back(ReadUuid(*r, 8));
    EXPECT_EQ(connects, (std::vector<PeerUuid>{call.caller, last.caller}));
    EXPECT_NE(a.Log().find("node message(s) that failed their seal"), std::string::npos) << a.Log();
}

TEST(ClusterCallers, ACallerIdentityEvictedFromItsLinkLeavesRedis) {
    Redis redis;
    Node a("node-a", redis);
    Node b("node-b", redis);
    WsClient device(Port(b));
    ASSERT_TRUE(LoggedIn(device, kDeviceB));
    WsClient caller(Port(a));
    RedisUser user(redis.Port());
    std::vector<PeerUuid> issued;
    while (issued.size() < 17) {
        const auto r = Call(caller, kDeviceB);
        if (r.status == static_cast<std::uint32_t>(Status::TooManyCalls)) {
            std::this_thread::sleep_for(250ms); // the link's call budget refills
            continue;
        }
        ASSERT_EQ(r.status, kOk) << issued.size();
        issued.push_back(r.caller);
    }
    // The 17th identity pushed the first out of the link's 16; Redis forgets it too.
    std::string first;
    for (int i = 0; i < 50 && (first = user.Run({"GET", keys::Caller(issued[0])})) != "(nil)"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first, "(nil)");
    EXPECT_EQ(user.Run({"GET", keys::Caller(issued[1])}), "node-a");
    EXPECT_EQ(user.Run({"GET", keys::Caller(issued[16])}), "node-a");
}
