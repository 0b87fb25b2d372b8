// Messages between nodes come from Redis, which any node (or anyone who reaches Redis) can
// publish to: only exactly well-formed ones may reach the router.
#include "cluster/node_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace velanti::platform::testing {

namespace {

const PeerUuid kDevice = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
const PeerUuid kCaller = *PeerUuid::Parse("00000001-0002-0003-0004-000500060007");

NodeMessage Make(NodeMessage::Kind kind, std::string sdp = {}) {
    return NodeMessage{kind, "node-a", kDevice, kCaller, std::move(sdp)};
}

} // namespace

TEST(NodeMessage, EveryKindSurvivesTheRoundTrip) {
    for (const auto& m : {Make(NodeMessage::Kind::Connect),
                          Make(NodeMessage::Kind::Offer, "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"),
                          Make(NodeMessage::Kind::Answer, std::string(65535, 'a')),
                          NodeMessage{NodeMessage::Kind::Replaced, "n", kDevice, {}, {}},
                          NodeMessage{NodeMessage::Kind::Joined, "n", {}, {}, {}},
                          NodeMessage{NodeMessage::Kind::Left, "n", {}, {}, {}}}) {
        const auto back = DecodeNodeMessage(Encode(m));
        ASSERT_TRUE(back) << static_cast<int>(m.kind);
        EXPECT_EQ(back->kind, m.kind);
        EXPECT_EQ(back->fromNode, m.fromNode);
        EXPECT_EQ(back->device, m.device);
        EXPECT_EQ(back->caller, m.caller);
        EXPECT_EQ(back->sdp, m.sdp);
    }
}

TEST(NodeMessage, TheDeviceIdentityIsLaidOutAsInARecord) {
    const std::string bytes = Encode(Make(NodeMessage::Kind::Connect));
    // kind, name length, "node-a", then the first word 0x11223344 little-endian.
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x01\x06node-a", 8));
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x44\x33\x22\x11", 4));
}

TEST(NodeMessage, MalformedMessagesAreRefused) {
    const std::string offer = Encode(Make(NodeMessage::Kind::Offer, "sdp"));
    const std::string connect = Encode(Make(NodeMessage::Kind::Connect));
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string unknownKind = connect;
    unknownKind[0] = 9;
    std::string zeroKind = connect;
    zeroKind[0] = 0;
    std::string longName = connect;
    longName[1] = 100; // claims more name than there is
    std::string badName = connect;
    badName[3] = '{'; // would break out of a Redis hash tag
    std::string emptyName = std::string("\x01\x00", 2) + connect.substr(8);
    const Case cases[] = {
        {"empty", ""},
        {"kind only", "\x01"},
        {"unknown kind", unknownKind},
        {"kind zero", zeroKind},
        {"name longer than the message", longName},
        {"name with a brace", badName},
        {"empty name", emptyName},
        {"identities cut short", connect.substr(0, connect.size() - 1)},
        {"bytes after a connect", connect + "x"},
        {"offer without SDP", offer.substr(0, offer.size() - 3)},
        {"SDP with a NUL", offer + std::string(1, '\0') + "x"},
        {"SDP over 65535 bytes", Encode(Make(NodeMessage::Kind::Answer, std::string(65536, 'a')))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(DecodeNodeMessage(c.bytes)) << c.what;
}

TEST(NodeMessage, NodeNames) {
    EXPECT_TRUE(ValidNodeName("platform-1.example:19000"));
    EXPECT_TRUE(ValidNodeName(std::string(64, 'n')));
    for (const std::string& bad :
         std::vector<std::string>{"", std::string(65, 'n'), "a b", "a{b}", "a/b", "ä"})
        EXPECT_FALSE(ValidNodeName(bad)) << bad;
}

} // namespace velanti::platform::testing
