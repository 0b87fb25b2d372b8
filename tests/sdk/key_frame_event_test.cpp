// The core library's key-frame requests become DEVICE_EVENT_KEY_FRAME_REQUEST for the peer whose
// connection asks, on either role; other kinds the SDK does not know raise nothing.
#include "sdk_fixture.h"
#include "signalling/peer_connection.h"
#include "signalling/signal_records.h"

using namespace velanti;
using namespace velanti::testing;

namespace {

const char* kCallerText = "00000001-0002-0003-0004-000500000006";
const PeerUuid kCaller{{1, 0x00020003, 0x00040005, 6}};
const char* kOfferSdp = "m=video 9 x\na=rtpmap:98 H265/90000\nm=audio 9 x\na=rtpmap:0 PCMU/8000\n";

class KeyFrameEvent : public SdkFixture {
protected:
    // PUBLISHER role (connection 0, H.264) from an accepted call, SUBSCRIBER role (connection 1,
    // H.265 as the offer says) of the same peer.
    void DeviceWithBothRoles() {
        DeviceInstance* device = MakeInstance("11223344-5566-7788-99AA-BBCCDDEEFF00");
        device->videoCodec = VELANTI_CODEC_H264;
        device->audioCodec = VELANTI_CODEC_PCMU;
        Deliver(device, BuildConnectRequest(kCaller));
        InstanceLock guard(device);
        Velanti_CreatePeer(device, device->peers, SUBSCRIBER, kOfferSdp);
    }
};

TEST_F(KeyFrameEvent, EitherRoleRaisesItForItsPeer) {
    DeviceWithBothRoles();
    ASSERT_EQ(fake_.connections.size(), 2u);
    const struct {
        size_t connection;
        uint32_t codec;
    } roles[] = {{0, VELANTI_CODEC_H264}, {1, VELANTI_CODEC_H265}};
    for (const auto& role : roles) {
        SCOPED_TRACE(role.connection);
        FakeTransceiver& video = *fake_.connections[role.connection]->transceivers[0];
        events_.Clear();
        fake_.FireFrame(video, RTC_FRAME_KEY_REQUEST, 0, 0, {});
        ASSERT_EQ(events_.Events().size(), 1u);
        const RecordedEvent e = events_.Events()[0];
        EXPECT_EQ(e.type, DEVICE_EVENT_KEY_FRAME_REQUEST);
        EXPECT_EQ(e.peer, kCallerText);
        EXPECT_EQ(e.info, role.codec);
        EXPECT_TRUE(e.data.empty());
    }
}

TEST_F(KeyFrameEvent, KindsTheSdkDoesNotKnowRaiseNothing) {
    DeviceWithBothRoles();
    events_.Clear();
    for (auto& connection : fake_.connections)
        for (auto& transceiver : connection->transceivers)
            fake_.FireFrame(*transceiver, 9, 0, 0, {1, 2});
    EXPECT_TRUE(events_.Events().empty());
}

} // namespace
