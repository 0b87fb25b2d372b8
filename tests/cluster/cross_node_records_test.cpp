// Records between two nodes sharing redis-server, seen by raw WebSocket clients: what crosses
// between nodes is checked and stamped exactly as on one node.
#include "cluster_processes.h"
#include "ws_client.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace velanti::testing;
using namespace velanti::platform;
using velanti::platform::testing::WsClient;
using namespace std::chrono_literals;

namespace {

const PeerUuid kDevice = *PeerUuid::parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
const PeerUuid kOther = *PeerUuid::parse("0A0B0C0D-0000-0000-0000-000000000002");
const std::string_view kSdp = "v=0\r\ns=-\r\n";

std::uint16_t Port(const Node& n) {
    return static_cast<std::uint16_t>(n.port);
}

void LogIn(WsClient& c, const PeerUuid& id, Status expected = Status::ok) {
    c.send(build_login(id));
    const auto reply = c.receive(10s);
    ASSERT_TRUE(reply);
    ASSERT_EQ(read_u32(*reply, 4), sig::login_reply);
    EXPECT_EQ(read_u32(*reply, 24), static_cast<std::uint32_t>(expected)) << id.text();
}

// The next record of `type`, skipping others; nothing if none comes in time.
std::optional<Bytes> Next(WsClient& c, std::uint32_t type, std::chrono::milliseconds within = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = c.receive(100ms);
        if (r && read_u32(*r, 4) == type)
            return r;
    }
    return std::nullopt;
}

class CrossNode : public ::testing::Test {
protected:
    Redis redis;
    Node a{"node-a", redis};
    Node b{"node-b", redis};
};

} // namespace

TEST_F(CrossNode, CallOfferAndAnswerAreCheckedAndStampedAcrossNodes) {
    WsClient device(Port(a));
    LogIn(device, kDevice);
    WsClient bystander(Port(a)); // another device on the called device's node
    LogIn(bystander, kOther);
    WsClient caller(Port(b));
    WsClient stranger(Port(b)); // never called the device

    caller.send(build_call(kDevice));
    const auto reply = Next(caller, sig::call_reply);
    ASSERT_TRUE(reply);
    ASSERT_EQ(read_u32(*reply, 40), 0u);
    const PeerUuid issued = read_uuid(*reply, 24);
    const auto connect = Next(device, sig::connect_request);
    ASSERT_TRUE(connect);
    EXPECT_EQ(read_uuid(*connect, 8), issued) << "the call comes from the identity issued";

    // Only the called device may offer to the issued identity.
    bystander.send(build_sdp_record(sig::offer, issued, "v=0\r\ns=bystander\r\n"));
    device.send(build_sdp_record(sig::offer, issued, kSdp));
    const auto offer = Next(caller, sig::offer);
    ASSERT_TRUE(offer);
    EXPECT_EQ(read_uuid(*offer, 8), kDevice) << "stamped with the sender's identity";
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(offer->data()) + 26, kSdp.size()),
              kSdp);
    EXPECT_FALSE(Next(caller, sig::offer, 1s)) << "the bystander's offer went through";

    // Only the connection that called may answer, stamped with its issued identity.
    stranger.send(build_sdp_record(sig::answer, kDevice, "v=0\r\ns=stranger\r\n"));
    caller.send(build_sdp_record(sig::answer, kDevice, kSdp));
    const auto answer = Next(device, sig::answer);
    ASSERT_TRUE(answer);
    EXPECT_EQ(read_uuid(*answer, 8), issued);
    EXPECT_FALSE(Next(device, sig::answer, 1s)) << "the stranger's answer went through";

    // The issued identity is held cluster-wide: nobody on the other node may log in as it.
    WsClient thief(Port(a));
    LogIn(thief, issued, Status::id_in_use);
}

TEST_F(CrossNode, ASecondLoginOnAnotherNodeReplacesTheFirst) {
    WsClient first(Port(a));
    LogIn(first, kDevice);
    WsClient second(Port(b));
    LogIn(second, kDevice);
    EXPECT_TRUE(first.wait_closed(10s));

    // Calls now reach the second link, from either node.
    for (const Node* from : {&a, &b}) {
        WsClient caller(Port(*from));
        caller.send(build_call(kDevice));
        const auto reply = Next(caller, sig::call_reply);
        ASSERT_TRUE(reply);
        EXPECT_EQ(read_u32(*reply, 40), 0u) << from->name;
        EXPECT_TRUE(Next(second, sig::connect_request)) << from->name;
    }
}

TEST_F(CrossNode, CallsToDevicesOnNoNodeAreRefused) {
    WsClient caller(Port(b));
    caller.send(build_call(kDevice));
    const auto reply = Next(caller, sig::call_reply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(read_u32(*reply, 40), static_cast<std::uint32_t>(Status::target_offline));

    // A device that logged out is no longer reachable from the other node either.
    {
        WsClient device(Port(a));
        LogIn(device, kDevice);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::uint32_t status = 0;
    while (status != static_cast<std::uint32_t>(Status::target_offline) &&
           std::chrono::steady_clock::now() < deadline) {
        WsClient again(Port(b));
        again.send(build_call(kDevice));
        const auto r = Next(again, sig::call_reply);
        ASSERT_TRUE(r);
        status = read_u32(*r, 40);
    }
    EXPECT_EQ(status, static_cast<std::uint32_t>(Status::target_offline));
}
