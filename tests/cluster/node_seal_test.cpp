#include "cluster/node_seal.h"

#include <gtest/gtest.h>

#include <string>

using velanti::platform::NodeSeal;
using Verdict = NodeSeal::Verdict;

namespace {

const std::string kSecret(32, 's');
const std::string kInbox = "vp:{node-b}:inbox";
const NodeSeal::WallClock::time_point kNow{std::chrono::hours(500000)};

} // namespace

TEST(NodeSeal, ASealedMessageOpensOnceOnItsChannel) {
    NodeSeal sender(kSecret, 7);
    NodeSeal receiver(kSecret, 1000);
    const std::string sealed = sender.Seal(kInbox, "message", kNow);
    ASSERT_EQ(sealed.size(), 7 + NodeSeal::kTrailerSize);
    const auto opened = receiver.Open(kInbox, sealed, kNow + std::chrono::seconds(1));
    EXPECT_EQ(opened.verdict, Verdict::Ok);
    EXPECT_EQ(opened.message, "message");
    // The same bytes again are a replay, however fresh.
    EXPECT_EQ(receiver.Open(kInbox, sealed, kNow).verdict, Verdict::Replayed);
    // The same message sealed again carries another number and opens.
    EXPECT_EQ(receiver.Open(kInbox, sender.Seal(kInbox, "message", kNow), kNow).verdict,
              Verdict::Ok);
}

TEST(NodeSeal, WhatARedisUserCouldPublishIsDropped) {
    NodeSeal sender(kSecret, 7);
    const std::string sealed = sender.Seal(kInbox, std::string("\x01\x06node-a", 8), kNow);
    std::string kindChanged = sealed;
    kindChanged[0] = 4;
    std::string senderChanged = sealed;
    senderChanged[7] = 'b';
    std::string clockChanged = sealed;
    clockChanged[8] ^= 1;
    std::string macChanged = sealed;
    macChanged.back() ^= 1;
    NodeSeal otherSecret(std::string(32, 'x'), 7);
    const std::string forged = otherSecret.Seal(kInbox, std::string("\x01\x06node-a", 8), kNow);
    const std::string longAgo = sender.Seal(kInbox, "m", kNow - std::chrono::seconds(31));
    const std::string ahead = sender.Seal(kInbox, "m", kNow + std::chrono::seconds(31));
    struct Case {
        const char* what;
        std::string channel;
        std::string bytes;
        Verdict verdict;
    };
    const Case cases[] = {
        {"no trailer", kInbox, "\x01\x06node-a", Verdict::Short},
        {"trailer cut short", kInbox, sealed.substr(1), Verdict::BadMac},
        {"kind changed", kInbox, kindChanged, Verdict::BadMac},
        {"sender renamed", kInbox, senderChanged, Verdict::BadMac},
        {"sending time changed", kInbox, clockChanged, Verdict::BadMac},
        {"MAC changed", kInbox, macChanged, Verdict::BadMac},
        {"sealed with another secret", kInbox, forged, Verdict::BadMac},
        {"published on another node's channel", "vp:{node-c}:inbox", sealed, Verdict::BadMac},
        {"sealed too long ago", kInbox, longAgo, Verdict::Stale},
        {"sealed too far ahead", kInbox, ahead, Verdict::Stale},
    };
    for (const auto& c : cases) {
        NodeSeal receiver(kSecret, 0);
        EXPECT_EQ(receiver.Open(c.channel, c.bytes, kNow).verdict, c.verdict) << c.what;
    }
}
