// A platform instance's access token through the public interface: it goes out in the upgrade
// request, a 401 raises DEVICE_EVENT_ACCESS_DENIED before DEVICE_EVENT_LINK_LOST, and a token
// the application sets from that event is the one the next attempt sends. The far end is a
// scripted server on 127.0.0.1; the core table is the fake one (no call is made).
#include "event_recorder.h"
#include "fake_core_rtc.h"
#include "scripted_peer.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;
using velanti::testing::EventRecorder;
using velanti::testing::FakeCoreRtc;
using velanti::testing::RecordedEvent;

constexpr const char* kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
constexpr const char* kFirstToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJmaXJzdCJ9.c2lnbmF0dXJl";
constexpr const char* kFreshToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJmcmVzaCJ9.c2lnbmF0dXJl";

class LinkClientAccessToken : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.Install();
        ASSERT_EQ(Velanti_Device_Init(), 0);
    }
    void TearDown() override {
        events_.SetOnEvent(nullptr);
        if (device_ != nullptr)
            Velanti_Device_Release(&device_);
        Velanti_Device_Deinit();
    }

    FakeCoreRtc fake_;
    EventRecorder events_;
    VelantiDevice device_ = nullptr;
};

TEST_F(LinkClientAccessToken, RefusedTokenIsReportedAndTheFreshOneSentNext) {
    ScriptedServer server;
    VelantiDeviceOptions options{};
    options.size = sizeof options;
    options.kind = VELANTI_INSTANCE_PLATFORM;
    options.host = "127.0.0.1";
    options.port = server.Port();
    options.deviceId = kDeviceId;
    options.accessToken = kFirstToken;
    // What an application does: fetch a fresh token when the platform refuses the one it has.
    events_.SetOnEvent([this](const RecordedEvent& e) {
        if (e.type == DEVICE_EVENT_ACCESS_DENIED) {
            EXPECT_EQ(Velanti_Device_SetAccessToken(device_, kFreshToken), 0);
        }
    });
    ASSERT_EQ(
        Velanti_Device_CreateWithOptions(&device_, &options, EventRecorder::Callback, &events_), 0);

    PeerSocket first = server.Accept();
    const std::string firstHead = first.ReadHead();
    EXPECT_EQ(HeaderValue(firstHead, "Authorization"), std::string("Bearer ") + kFirstToken);
    ASSERT_TRUE(first.Send("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer "
                           "realm=\"velanti\", error=\"invalid_token\"\r\n\r\n"));
    ASSERT_TRUE(events_.WaitFor(DEVICE_EVENT_LINK_LOST));
    EXPECT_EQ(events_.Types(),
              (std::vector<int>{DEVICE_EVENT_LINK_CONNECTING, DEVICE_EVENT_ACCESS_DENIED,
                                DEVICE_EVENT_LINK_LOST}));
    const RecordedEvent denied = events_.Events()[1];
    EXPECT_EQ(denied.info, 401u);
    EXPECT_EQ(denied.peer, "<null>");

    // The link keeps retrying (a refused upgrade waits 6 s), with the fresh token.
    PeerSocket second = server.Accept(10s);
    const std::string secondHead = second.ReadHead();
    EXPECT_EQ(HeaderValue(secondHead, "Authorization"), std::string("Bearer ") + kFreshToken);
    ASSERT_TRUE(second.Send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Accept: any\r\n\r\n"));
    EXPECT_TRUE(events_.WaitFor(DEVICE_EVENT_LINK_UP));
    EXPECT_EQ(events_.Count(DEVICE_EVENT_ACCESS_DENIED), 1);
}

} // namespace
} // namespace velanti::test
