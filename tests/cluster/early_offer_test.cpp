// A device's offer can reach the caller's node over its channel before that node has read
// Redis's reply to the connect message it published (the two come on different connections).
// Here the caller's node reaches Redis through a relay that holds replies back, and the test
// plays the device's node itself, so the offer is certain to come first.
#include "auth/secret_file.h"
#include "cluster/keys.h"
#include "cluster/node_message.h"
#include "cluster/node_seal.h"
#include "cluster_processes.h"
#include "slow_reply_proxy.h"
#include "ws_client.h"

#include <hiredis/hiredis.h>

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

using namespace velanti::testing;
using namespace velanti::platform;
using velanti::platform::testing::SlowReplyProxy;
using velanti::platform::testing::WsClient;
using namespace std::chrono_literals;

namespace {

const PeerUuid kDevice = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
const std::string kDeviceNode = "node-played-by-test";
const std::string_view kSdp = "v=0\r\ns=early\r\n";

struct RedisFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
using RedisConnection = std::unique_ptr<redisContext, RedisFree>;

RedisConnection Connect(int port) {
    RedisConnection c(redisConnect("127.0.0.1", port));
    EXPECT_TRUE(c && !c->err);
    return c;
}

void Command(redisContext* c, std::vector<std::string> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    auto* reply = static_cast<redisReply*>(
        redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()));
    ASSERT_NE(reply, nullptr);
    EXPECT_NE(reply->type, REDIS_REPLY_ERROR) << reply->str;
    freeReplyObject(reply);
}

// The seal every node of the test's cluster uses.
NodeSeal ClusterSeal() {
    std::string error;
    const auto secret = ReadSecretFile(ClusterSecretFile(), error);
    EXPECT_TRUE(secret) << error;
    return NodeSeal(secret.value_or(""), 1);
}

// The next message published on `channel`, which `c` is subscribed to, opened with `seal`.
std::optional<NodeMessage> NextMessage(redisContext* c, const std::string& channel,
                                       NodeSeal& seal) {
    void* raw = nullptr;
    if (redisGetReply(c, &raw) != REDIS_OK || !raw)
        return std::nullopt;
    auto* reply = static_cast<redisReply*>(raw);
    std::optional<NodeMessage> m;
    if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 &&
        std::string_view(reply->element[0]->str, reply->element[0]->len) == "message")
        if (const auto opened = seal.Open(
                channel, std::string_view(reply->element[2]->str, reply->element[2]->len));
            opened.verdict == NodeSeal::Verdict::Ok)
            m = DecodeNodeMessage(opened.message);
    freeReplyObject(reply);
    return m;
}

} // namespace

TEST(EarlyOffer, AnOfferAheadOfThePublishReplyWaitsForTheCallReply) {
    Redis redis;
    SlowReplyProxy slow(static_cast<std::uint16_t>(redis.Port()), 1500ms);
    // Replies come 1.5 s late: within the node's command deadline.
    Node callerNode("node-b", slow.Port(), {"--redis-timeout", "5000"});
    NodeSeal seal = ClusterSeal();

    // The device's node: its device is online there, and it listens on its channel.
    auto inbox = Connect(redis.Port());
    timeval patience{20, 0};
    redisSetTimeout(inbox.get(), patience);
    Command(inbox.get(), {"SUBSCRIBE", keys::Inbox(kDeviceNode)});
    auto commands = Connect(redis.Port());
    Command(commands.get(), {"SET", keys::Device(kDevice), kDeviceNode});

    WsClient caller(static_cast<std::uint16_t>(callerNode.port));
    caller.Send(BuildCall(kDevice));
    const auto connect = NextMessage(inbox.get(), keys::Inbox(kDeviceNode), seal);
    ASSERT_TRUE(connect);
    ASSERT_EQ(connect->kind, NodeMessage::Kind::Connect);
    ASSERT_EQ(connect->device, kDevice);

    // The offer goes back at once, while the caller's node still waits for its publish reply.
    Command(commands.get(),
            {"PUBLISH", keys::Inbox(callerNode.name),
             seal.Seal(keys::Inbox(callerNode.name),
                       Encode(NodeMessage{NodeMessage::Kind::Offer, kDeviceNode, kDevice,
                                          connect->caller, std::string(kSdp)}))});

    std::optional<Bytes> first;
    for (int i = 0; i < 100 && !first; ++i)
        first = caller.Receive(100ms);
    ASSERT_TRUE(first) << callerNode.Log();
    ASSERT_EQ(ReadU32(*first, record::kType), SIG_CALL_REPLY) << "the offer came first";
    EXPECT_EQ(ReadU32(*first, record::kCallReplyStatus), static_cast<std::uint32_t>(Status::Ok));
    EXPECT_EQ(ReadUuid(*first, record::kCallReplyCaller), connect->caller);

    const auto offer = caller.Receive(10s);
    ASSERT_TRUE(offer) << "the early offer was lost\n" << callerNode.Log();
    ASSERT_EQ(ReadU32(*offer, record::kType), SIG_OFFER);
    EXPECT_EQ(ReadUuid(*offer, record::kPeer), kDevice);
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(offer->data()) + record::kDescriptionText,
                         kSdp.size()),
        kSdp);
}
