// What one link or one host may ask of a node over real sockets: logins past the link's budget
// go unanswered, and an address holding its share of connections is refused another.
#include "platform_harness.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velanti::platform::testing {
namespace {

using namespace std::chrono_literals;
using Ids = std::set<std::string>;

const char* const kDeviceA = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* const kDeviceB = "01020304-0506-0708-090A-0B0C0D0E0F10";

TEST(LinkLimits, LoginsBeyondTheLinksBudgetAreLeftUnanswered) {
    Options o;
    o.loginBurst = 2;
    o.loginRefill = std::chrono::minutes(1);
    RunningPlatform platform(o);
    auto device = platform.Connect();
    ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);
    ASSERT_EQ(Login(*device, Id(kDeviceB)), 0u);
    // A third login, under either identity, is dropped: the link keeps the identity it had and
    // its lists are still answered (the next record is the list, not a login reply).
    device->Send(BuildLogin(Id(kDeviceA)));
    EXPECT_EQ(DeviceList(*device), (Ids{kDeviceB}));
    // The budget is per link.
    auto other = platform.Connect();
    EXPECT_EQ(Login(*other, Id(kDeviceA)), 0u);
}

// A connection once its address has a free slot: the node frees one only when it has seen
// the close of a connection that ended (the harness's own start-up probe, or one the test let go).
std::unique_ptr<WsClient> ConnectOnceFree(const RunningPlatform& platform) {
    for (int i = 0; i < 100; ++i) {
        try {
            return platform.Connect();
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    return nullptr;
}

TEST(LinkLimits, AnAddressAtItsCapIsRefusedUntilOneOfItsConnectionsEnds) {
    Options o;
    o.maxConnectionsPerAddress = 2;
    RunningPlatform platform(o);
    auto first = ConnectOnceFree(platform);
    auto second = ConnectOnceFree(platform);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(Login(*first, Id(kDeviceA)), 0u);
    EXPECT_THROW(platform.Connect(), std::runtime_error);
    // The two held keep working.
    EXPECT_EQ(DeviceList(*second), (Ids{kDeviceA}));
    // A connection that ends gives its slot back.
    first.reset();
    auto third = ConnectOnceFree(platform);
    ASSERT_TRUE(third);
    EXPECT_EQ(DeviceList(*third), (Ids{}));
}

} // namespace
} // namespace velanti::platform::testing
