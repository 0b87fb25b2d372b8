// Records between two nodes sharing redis-server, seen by raw WebSocket clients: what crosses
// between nodes is checked and stamped exactly as on one node.
#include "auth/token_issuer.h"
#include "cluster_processes.h"
#include "ws_client.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string_view>

using namespace velanti::testing;
using namespace velanti::platform;
using velanti::platform::testing::WithBearer;
using velanti::platform::testing::WsClient;
using namespace std::chrono_literals;

namespace {

const PeerUuid kDevice = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
const PeerUuid kOther = *PeerUuid::Parse("0A0B0C0D-0000-0000-0000-000000000002");
const std::string_view kSdp = "v=0\r\ns=-\r\n";

std::uint16_t Port(const Node& n) {
    return static_cast<std::uint16_t>(n.port);
}

void LogIn(WsClient& c, const PeerUuid& id, Status expected = Status::Ok) {
    c.Send(BuildLogin(id));
    const auto reply = c.Receive(10s);
    ASSERT_TRUE(reply);
    ASSERT_EQ(ReadU32(*reply, 4), SIG_LOGIN_REPLY);
    EXPECT_EQ(ReadU32(*reply, 24), static_cast<std::uint32_t>(expected)) << id.Text();
}

// The next record of `type`, skipping others; nothing if none comes in time.
std::optional<Bytes> Next(WsClient& c, std::uint32_t type, std::chrono::milliseconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = c.Receive(100ms);
        if (r && ReadU32(*r, 4) == type)
            return r;
    }
    return std::nullopt;
}

class CrossNode : public ::testing::Test {
protected:
    Redis redis_;
    Node a_{"node-a", redis_};
    Node b_{"node-b", redis_};
};

} // namespace

TEST_F(CrossNode, CallOfferAndAnswerAreCheckedAndStampedAcrossNodes) {
    WsClient device(Port(a_));
    LogIn(device, kDevice);
    WsClient bystander(Port(a_)); // another device on the called device's node
    LogIn(bystander, kOther);
    WsClient caller(Port(b_));
    WsClient stranger(Port(b_)); // never called the device

    caller.Send(BuildCall(kDevice));
    const auto reply = Next(caller, SIG_CALL_REPLY);
    ASSERT_TRUE(reply);
    ASSERT_EQ(ReadU32(*reply, 40), 0u);
    const PeerUuid issued = ReadUuid(*reply, 24);
    const auto connect = Next(device, SIG_CONNECT_REQUEST);
    ASSERT_TRUE(connect);
    EXPECT_EQ(ReadUuid(*connect, 8), issued) << "the call comes from the identity issued";

    // Only the called device may offer to the issued identity.
    bystander.Send(BuildSdpRecord(SIG_OFFER, issued, "v=0\r\ns=bystander\r\n"));
    device.Send(BuildSdpRecord(SIG_OFFER, issued, kSdp));
    const auto offer = Next(caller, SIG_OFFER);
    ASSERT_TRUE(offer);
    EXPECT_EQ(ReadUuid(*offer, 8), kDevice) << "stamped with the sender's identity";
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(offer->data()) + 26, kSdp.size()),
              kSdp);
    EXPECT_FALSE(Next(caller, SIG_OFFER, 1s)) << "the bystander's offer went through";

    // Only the connection that called may answer, stamped with its issued identity.
    stranger.Send(BuildSdpRecord(SIG_ANSWER, kDevice, "v=0\r\ns=stranger\r\n"));
    caller.Send(BuildSdpRecord(SIG_ANSWER, kDevice, kSdp));
    const auto answer = Next(device, SIG_ANSWER);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ReadUuid(*answer, 8), issued);
    EXPECT_FALSE(Next(device, SIG_ANSWER, 1s)) << "the stranger's answer went through";

    // The issued identity is held cluster-wide: nobody on the other node may log in as it.
    WsClient thief(Port(a_));
    LogIn(thief, issued, Status::IdInUse);
}

TEST_F(CrossNode, ASecondLoginOnAnotherNodeReplacesTheFirst) {
    WsClient first(Port(a_));
    LogIn(first, kDevice);
    WsClient second(Port(b_));
    LogIn(second, kDevice);
    EXPECT_TRUE(first.WaitClosed(10s));

    // Calls now reach the second link, from either node.
    for (const Node* from : {&a_, &b_}) {
        WsClient caller(Port(*from));
        caller.Send(BuildCall(kDevice));
        const auto reply = Next(caller, SIG_CALL_REPLY);
        ASSERT_TRUE(reply);
        EXPECT_EQ(ReadU32(*reply, 40), 0u) << from->name;
        EXPECT_TRUE(Next(second, SIG_CONNECT_REQUEST)) << from->name;
    }
}

TEST_F(CrossNode, CallsToDevicesOnNoNodeAreRefused) {
    WsClient caller(Port(b_));
    caller.Send(BuildCall(kDevice));
    const auto reply = Next(caller, SIG_CALL_REPLY);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReadU32(*reply, 40), static_cast<std::uint32_t>(Status::TargetOffline));

    // A device that logged out is no longer reachable from the other node either.
    {
        WsClient device(Port(a_));
        LogIn(device, kDevice);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uint32_t status = 0;
    while (status != static_cast<std::uint32_t>(Status::TargetOffline) &&
           std::chrono::steady_clock::now() < deadline) {
        WsClient again(Port(b_));
        again.Send(BuildCall(kDevice));
        const auto r = Next(again, SIG_CALL_REPLY);
        ASSERT_TRUE(r);
        status = ReadU32(*r, 40);
    }
    EXPECT_EQ(status, static_cast<std::uint32_t>(Status::TargetOffline));
}

// With the same access-token secret on both nodes, a token opens links on either node, and what
// it grants holds across them: a device list through one node holds only the devices the token
// may call, wherever they are online, and a call to another device on the other node is refused.
TEST(CrossNodeAccess, ListsAndCallsAreHeldToTheTokenAcrossNodes) {
    const std::string secretFile =
        ::testing::TempDir() + "cluster-auth-secret-" + std::to_string(getpid());
    const std::string secret = "cluster-test-secret-4d1c";
    std::ofstream(secretFile) << secret << "\n";
    Redis redis;
    Node a{"node-a", redis, {"--auth-secret-file", secretFile}};
    Node b{"node-b", redis, {"--auth-secret-file", secretFile}};
    auto token = [&](std::optional<PeerUuid> sub, std::vector<std::string> calls) {
        TokenClaims claims;
        claims.deviceId = sub;
        claims.calls = std::move(calls);
        claims.ttl = std::chrono::seconds(120);
        std::string error;
        const auto t =
            IssueToken(claims, SigningKey{secret, ""}, std::chrono::system_clock::now(), error);
        EXPECT_TRUE(t) << error;
        return t.value_or("");
    };

    WsClient device(Port(a), WithBearer(token(kDevice, {})));
    LogIn(device, kDevice);
    WsClient other(Port(a), WithBearer(token(kOther, {})));
    LogIn(other, kOther);
    WsClient viewer(Port(b), WithBearer(token(std::nullopt, {kDevice.Text()})));

    // Node b learns node a's devices from Redis within a second or so.
    std::set<PeerUuid, bool (*)(const PeerUuid&, const PeerUuid&)> listed(
        [](const PeerUuid& x, const PeerUuid& y) { return x.words < y.words; });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listed.empty() && std::chrono::steady_clock::now() < deadline) {
        viewer.Send(BuildDeviceListQuery());
        const auto list = Next(viewer, SIG_DEVICE_LIST, 3s);
        ASSERT_TRUE(list);
        for (std::size_t off = 12; off + 16 <= list->size(); off += 16)
            listed.insert(ReadUuid(*list, off));
        if (listed.empty())
            std::this_thread::sleep_for(300ms);
    }
    EXPECT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed.contains(kDevice));

    viewer.Send(BuildCall(kOther));
    const auto refused = Next(viewer, SIG_CALL_REPLY);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ReadU32(*refused, 40), static_cast<std::uint32_t>(Status::NotAllowed));
    viewer.Send(BuildCall(kDevice));
    const auto reply = Next(viewer, SIG_CALL_REPLY);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReadU32(*reply, 40), 0u);
    EXPECT_TRUE(Next(device, SIG_CONNECT_REQUEST));
    EXPECT_FALSE(Next(other, SIG_CONNECT_REQUEST, 500ms));
    std::remove(secretFile.c_str());
}
