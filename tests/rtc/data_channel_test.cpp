// Data channels end to end: a labelled channel on the offerer, the answerer adopting the channel
// the remote side opens, messages both ways with their text/binary flag.
#include "harness.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velanti::rtc::testing;

namespace {

struct AdoptionCase {
    const char* name;
    bool adoptBeforeOffer; // the SDK's way: the answerer builds everything before accepting
};

class DataChannelTest : public ::testing::TestWithParam<AdoptionCase> {};

int Send(RtcHandle channel, uint32_t flag, const std::string& text) {
    return Rtc().rtcDataChannelSend(channel, flag, text.data(), int(text.size()));
}

TEST_P(DataChannelTest, MessagesBothWaysIncludingThoseBeforeAdoption) {
    Pair pair;
    pair.AddChannel("op");
    if (GetParam().adoptBeforeOffer)
        pair.Adopt(pair.b);
    ASSERT_TRUE(pair.Negotiate());
    ASSERT_TRUE(pair.WaitConnected());
    ASSERT_TRUE(pair.a.WaitFor([&] { return pair.a.usable == 1; }));

    const std::string binary("\x00\x01\x02\xff", 4);
    EXPECT_EQ(Send(pair.a.channel, 0, "early text"), 0);
    EXPECT_EQ(Send(pair.a.channel, 1, binary), 0);
    if (!GetParam().adoptBeforeOffer) {
        // Let the messages reach the answerer while nobody has adopted its channel yet.
        std::this_thread::sleep_for(300ms);
        pair.Adopt(pair.b);
    }
    ASSERT_TRUE(pair.b.WaitFor([&] { return pair.b.messages.size() == 2; }));
    {
        std::lock_guard lock(pair.b.mutex);
        EXPECT_EQ(pair.b.usable, 1);
        EXPECT_EQ(pair.b.messages[0].flag, 0);
        EXPECT_EQ(pair.b.messages[0].data, "early text");
        EXPECT_NE(pair.b.messages[1].flag, 0);
        EXPECT_EQ(pair.b.messages[1].data, binary);
    }

    const std::string large(65536, 'x');
    EXPECT_EQ(Send(pair.b.channel, 0, "reply"), 0);
    EXPECT_EQ(Send(pair.b.channel, 7, large), 0);
    ASSERT_TRUE(pair.a.WaitFor([&] { return pair.a.messages.size() == 2; }));
    std::lock_guard lock(pair.a.mutex);
    EXPECT_EQ(pair.a.messages[0].flag, 0);
    EXPECT_EQ(pair.a.messages[0].data, "reply");
    EXPECT_NE(pair.a.messages[1].flag, 0);
    EXPECT_EQ(pair.a.messages[1].data, large);
    EXPECT_EQ(pair.a.usable, 1);
}

INSTANTIATE_TEST_SUITE_P(Adoption, DataChannelTest,
                         ::testing::Values(AdoptionCase{"BeforeOffer", true},
                                           AdoptionCase{"AfterMessages", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataChannel, SendBeforeOpenIsRefused) {
    Pair pair;
    pair.AddChannel("op");
    EXPECT_NE(Send(pair.a.channel, 0, "too early"), 0);
}

} // namespace
