// A LAN service instance whose client instance goes away: the peer that client negotiated is
// reported gone and removed at once, not left to the expiry sweep. Both instances run their real
// link loops on 127.0.0.1; the core table is the fake one, so no connection state report from an
// engine can remove the peer instead.
#include "event_recorder.h"
#include "fake_core_rtc.h"
#include "link_harness.h"
#include "scripted_peer.h"
#include "signalling/instance_lock.h"
#include "signalling/peer_table.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;
using velanti::testing::EventRecorder;
using velanti::testing::FakeCoreRtc;
using velanti::testing::RecordedEvent;

constexpr const char* kLanClientId = "00000000-0000-0000-0000-000000000000";

// The sweep runs only when two seconds have passed since its last run (0 at creation): with the
// clock held at 1 it never does.
int64_t SweepNeverDue() {
    return 1;
}

class LanClientDeparture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELANTI_LAN_BIND_ADDRESS", "127.0.0.1", 1);
        fake_.Install();
        // The service computes its upgrade answer through the table.
        BindOpenSslCoreTable(fake_.Table());
        ASSERT_EQ(Velanti_Device_Init(), 0);
        SetPeerTableClockForTesting(SweepNeverDue);
    }
    void TearDown() override {
        if (client_ != nullptr)
            Velanti_Device_Release(&client_);
        if (service_ != nullptr)
            Velanti_Device_Release(&service_);
        SetPeerTableClockForTesting(nullptr);
        Velanti_Device_Deinit();
    }

    FakeCoreRtc fake_;
    EventRecorder serviceEvents_;
    EventRecorder clientEvents_;
    VelantiDevice service_ = nullptr;
    VelantiDevice client_ = nullptr;
};

TEST_F(LanClientDeparture, ServiceReportsAndRemovesTheClientsPeerAtOnce) {
    const uint16_t port = FreePort();
    ASSERT_EQ(
        Velanti_Device_Lan_CreateService(&service_, port, EventRecorder::Callback, &serviceEvents_),
        0);
    ASSERT_EQ(Velanti_Device_SetChannelInfo(service_, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU), 0);
    ASSERT_EQ(Velanti_Device_Lan_CreateConnect(&client_, "127.0.0.1", port, kLanClientId,
                                               EventRecorder::Callback, &clientEvents_),
              0);
    // The client's request was accepted and its connection is being built. The service's link
    // thread finishes that before it reads the client's connection again.
    ASSERT_TRUE(serviceEvents_.WaitFor(DEVICE_EVENT_AUDIO_START));
    serviceEvents_.Clear();

    ASSERT_EQ(Velanti_Device_Release(&client_), 0);

    ASSERT_TRUE(serviceEvents_.WaitFor(DEVICE_EVENT_PEER_CLOSED));
    const std::vector<RecordedEvent> events = serviceEvents_.Events();
    ASSERT_EQ(serviceEvents_.Types(),
              (std::vector<int>{DEVICE_EVENT_VIDEO_STOP, DEVICE_EVENT_AUDIO_STOP,
                                DEVICE_EVENT_PEER_CLOSED}));
    for (const RecordedEvent& event : events)
        EXPECT_EQ(event.peer, kLanClientId);
    // The events come while the peer is still the service's (the application may hang it up
    // there); the link thread takes it out of the table right after them. Looked at without
    // touching it: a hang-up here would remove the peer itself.
    auto* instance = static_cast<DeviceInstance*>(service_);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        bool inTable = false;
        {
            InstanceLock guard(instance);
            inTable = FindPeerEntry(instance, kLanClientId) != nullptr;
        }
        if (!inTable || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(10ms);
    }
    // Out of the table: the sweep, which never runs here, is not what removed it.
    EXPECT_EQ(Velanti_Device_Hangup(service_, kLanClientId), VELANTI_ERR_NO_SUCH_PEER);
}

} // namespace
} // namespace velanti::test
