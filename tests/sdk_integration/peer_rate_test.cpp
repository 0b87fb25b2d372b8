// The sender's bandwidth target and the peer statistics through the SDK's public interface, on a
// LAN service and its client over the real core RTC library.
#include "child_process.h"
#include "event_recorder.h"
#include "sdk_core_fixture.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <thread>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

// Identifier the client connects with. Both handles name the other side by it: the service's
// events and stats lookups, and the client's own stats lookup.
constexpr const char* kLanClientId = "00000000-0000-0000-0000-000000000000";

// Adds nothing to the fixture. It gives these tests their own suite name while keeping the
// per-test SDK init and the loopback-only addresses.
class PeerRate : public SdkWithCoreLibrary {};

TEST_F(PeerRate, TargetEventReachesTheSenderAndStatisticsFillIn) {
    EventRecorder service;
    EventRecorder client;
    const int port = FreeTcpPort();
    VelantiDevice serviceHandle = nullptr;
    VelantiDevice clientHandle = nullptr;
    ASSERT_EQ(
        Velanti_Device_Lan_CreateService(&serviceHandle, port, EventRecorder::Callback, &service),
        0);
    // Channel info is set before the client connects, so the service offers H.264 video and PCMU
    // audio from the start.
    ASSERT_EQ(Velanti_Device_SetChannelInfo(serviceHandle, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU),
              0);
    ASSERT_EQ(Velanti_Device_Lan_CreateConnect(&clientHandle, "127.0.0.1", port, kLanClientId,
                                               EventRecorder::Callback, &client),
              0);
    ASSERT_TRUE(service.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));
    ASSERT_TRUE(client.WaitFor(DEVICE_EVENT_PEER_CONNECTED, 1, 15s));

    VelantiPeerStats stats{};
    stats.size = sizeof stats;
    // Connected, nothing measured yet: the call works and says so.
    ASSERT_EQ(Velanti_Device_GetPeerStats(serviceHandle, kLanClientId, &stats), 0);
    EXPECT_EQ(stats.targetBitrate, 0u);

    // 120 frames at 33 ms each take about 4 s. Only the service sends, so only its side should get
    // a target. The 5 s wait below starts after sending has finished.
    SendMedia(serviceHandle, 120); // four seconds, service to client only
    ASSERT_TRUE(service.WaitFor(DEVICE_EVENT_TARGET_BITRATE, 1, 5s))
        << "the sending application never heard of a target";
    for (const RecordedEvent& e : service.Events()) {
        if (e.type != DEVICE_EVENT_TARGET_BITRATE)
            continue;
        EXPECT_EQ(e.peer, kLanClientId);
        // Loose sanity range for the reported target: 50000 up to 20000000.
        EXPECT_GE(e.info, 50000u);
        EXPECT_LE(e.info, 20000000u);
        EXPECT_EQ(e.flag, 0);
        EXPECT_TRUE(e.data.empty());
    }
    EXPECT_EQ(client.Count(DEVICE_EVENT_TARGET_BITRATE), 0) << "the client sent no video";

    // Reset so that every field checked below comes from this call and not from the one before
    // media flowed.
    stats = {};
    stats.size = sizeof stats;
    ASSERT_EQ(Velanti_Device_GetPeerStats(serviceHandle, kLanClientId, &stats), 0);
    // Round-trip time needs media to have flowed; on loopback it stays far under 1000 ms.
    EXPECT_GT(stats.roundTripTimeMs, 0u);
    EXPECT_LT(stats.roundTripTimeMs, 1000u);
    EXPECT_GE(stats.lossFraction, 0.0);
    EXPECT_LT(stats.lossFraction, 0.05) << "loopback loses nothing";
    EXPECT_GT(stats.sendBitrate, 0u);
    EXPECT_GT(stats.targetBitrate, 0u);

    VelantiPeerStats received{};
    received.size = sizeof received;
    // The client receives but never sends. So its receive rate must be positive and it has no
    // target of its own.
    ASSERT_EQ(Velanti_Device_GetPeerStats(clientHandle, kLanClientId, &received), 0);
    EXPECT_GT(received.receiveBitrate, 0u);
    EXPECT_EQ(received.targetBitrate, 0u);

    // Refusals.
    VelantiPeerStats small{};
    // One byte below the smallest accepted size.
    small.size = VELANTI_PEER_STATS_SIZE_1 - 1;
    EXPECT_EQ(Velanti_Device_GetPeerStats(serviceHandle, kLanClientId, &small),
              VELANTI_ERR_ARGUMENT);
    EXPECT_EQ(Velanti_Device_GetPeerStats(nullptr, kLanClientId, &stats), VELANTI_ERR_ARGUMENT);
    EXPECT_EQ(Velanti_Device_GetPeerStats(serviceHandle, nullptr, &stats), VELANTI_ERR_ARGUMENT);
    EXPECT_EQ(Velanti_Device_GetPeerStats(serviceHandle, kLanClientId, nullptr),
              VELANTI_ERR_ARGUMENT);
    EXPECT_EQ(
        Velanti_Device_GetPeerStats(serviceHandle, "11111111-2222-3333-4444-555555555555", &stats),
        VELANTI_ERR_NO_SUCH_PEER);

    EXPECT_EQ(Velanti_Device_Release(&clientHandle), 0);
    EXPECT_EQ(Velanti_Device_Release(&serviceHandle), 0);
}

} // namespace
