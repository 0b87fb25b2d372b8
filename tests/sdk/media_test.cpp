// Sending frames and data to connected roles, and received audio through the G.711 stage.
#include "runtime/byte_order.h"
#include "sdk_fixture.h"
#include "signalling/g711.h"
#include "signalling/peer_connection.h"
#include "signalling/signal_records.h"

using namespace velanti;
using namespace velanti::testing;

namespace {

const char* kCallerText = "00000001-0002-0003-0004-000500000006";
const PeerUuid kCaller{{1, 0x00020003, 0x00040005, 6}};
// The offer has video, PCMU audio and a data channel. The SUBSCRIBER role built from it therefore
// has video at transceiver 0, audio at transceiver 1, and one of the channels the custom-data test
// writes to.
const char* kOfferSdp = "m=video 9 x\na=rtpmap:96 H264/90000\nm=audio 9 x\na=rtpmap:0 PCMU/8000\n"
                        "m=application 9 x webrtc-datachannel\n";

} // namespace

class Media : public SdkFixture {
protected:
    // A peer with both roles: this device accepted its call (PUBLISHER) and took its offer
    // (SUBSCRIBER).
    DeviceInstance* DeviceWithBothRoles() {
        // The device's own video and audio codecs are set before the call arrives. The PUBLISHER
        // role built when the call is accepted uses them: H.264 video and PCMU audio.
        DeviceInstance* device = MakeInstance("11223344-5566-7788-99AA-BBCCDDEEFF00");
        device->videoCodec = VELANTI_CODEC_H264;
        device->audioCodec = VELANTI_CODEC_PCMU;
        // Delivering the connect request accepts the call. This adds a peer entry and the
        // PUBLISHER connection, which becomes fake_.connections[0].
        Deliver(device, BuildConnectRequest(kCaller));
        // The connect request's peer entry is reused, so both connections belong to one peer.
        // Events from either role name kCaller.
        PeerEntry* entry = device->peers;
        // Build the SUBSCRIBER role of the same entry directly, as an offer would.
        InstanceLock guard(device);
        // The guard stays held until the method returns. Any events raised while building the role
        // reach the recorder only after that.
        Velanti_CreatePeer(device, entry, SUBSCRIBER, kOfferSdp);
        return device;
    }
};

// Sending works only once a role's connection is connected. It hands the core a record that points
// at the caller's buffer.
TEST_F(Media, FramesReachEveryConnectedRoleUncopied) {
    DeviceInstance* device = DeviceWithBothRoles();
    ASSERT_EQ(fake_.connections.size(), 2u);
    const uint8_t frame[] = {0, 0, 0, 1, 0x65};

    // Not yet connected: nothing is written.
    EXPECT_EQ(Velanti_Device_SendVideoFrame(device, frame, sizeof frame, 1, 40), 0);
    // Before RTC_STATE_CONNECTED the send still returns 0 but writes no record.
    EXPECT_TRUE(fake_.connections[0]->transceivers[0]->written.empty());

    // Both connections are connected, so the video frame and the audio frame go to both roles.
    for (auto& c : fake_.connections)
        fake_.FireState(*c, RTC_STATE_CONNECTED);
    EXPECT_EQ(Velanti_Device_SendVideoFrame(device, frame, sizeof frame, 1, 40), 0);
    EXPECT_EQ(Velanti_Device_SendAudioFrame(device, frame, 3, 20), 0);
    for (auto& c : fake_.connections) {
        ASSERT_EQ(c->transceivers[0]->written.size(), 1u);
        // Each written record is a byte image read at the VELANTI_RTC_FRAME_* offsets. The flags 1
        // pass through, and the time 40 reads back as 400000, ten thousand times larger.
        const auto& record = c->transceivers[0]->written[0];
        EXPECT_EQ(LoadLe32(record.data() + VELANTI_RTC_FRAME_FLAGS), 1u);
        EXPECT_EQ(LoadLe64(record.data() + VELANTI_RTC_FRAME_PTS), 400000u);
        EXPECT_EQ(LoadLe32(record.data() + VELANTI_RTC_FRAME_DATA_SIZE), sizeof frame);
        // The record holds the address of the caller's own buffer, so the frame is not copied and
        // must stay valid for the call.
        EXPECT_EQ(LoadPointer(record.data() + VELANTI_RTC_FRAME_DATA), frame);
        ASSERT_EQ(c->transceivers[1]->written.size(), 1u);
        // Audio records carry flags 0, since SendAudioFrame takes no flags.
        EXPECT_EQ(LoadLe32(c->transceivers[1]->written[0].data() + VELANTI_RTC_FRAME_FLAGS), 0u);
    }

    // A null buffer, a zero size and a null device each give -1.
    EXPECT_EQ(Velanti_Device_SendVideoFrame(device, nullptr, 1, 1, 0), -1);
    EXPECT_EQ(Velanti_Device_SendVideoFrame(device, frame, 0, 1, 0), -1);
    EXPECT_EQ(Velanti_Device_SendAudioFrame(nullptr, frame, 1, 0), -1);
}

TEST_F(Media, FramesStillInTheCoreAfterThePeerIsReportedGoneAreNotRaised) {
    DeviceWithBothRoles();
    FakeConnection& connection = *fake_.connections[1];
    FakeTransceiver& video = *connection.transceivers[0];
    FakeTransceiver& audio = *connection.transceivers[1];
    // Each loop first reconnects, so every gone state is tried from a connected role. Only the
    // frames after that state are checked.
    for (int gone : {RTC_STATE_CLOSED, RTC_STATE_DISCONNECTED, RTC_STATE_FAILED}) {
        SCOPED_TRACE(gone);
        fake_.FireState(connection, RTC_STATE_CONNECTED);
        fake_.FireState(connection, gone);
        // Events are cleared after the state changes, so only events raised by the frames are
        // counted.
        events_.Clear();
        fake_.FireFrame(video, RTC_FRAME_VIDEO, 1, 0, {1, 2, 3});
        // This is 160 µ-law codes, one whole G.711 block, which would raise an event if delivered.
        fake_.FireFrame(audio, RTC_FRAME_AUDIO, 0, 0, std::vector<uint8_t>(160, 0xFF));
        EXPECT_TRUE(events_.Types().empty());
    }
    // A connection that comes back delivers again.
    fake_.FireState(connection, RTC_STATE_CONNECTED);
    events_.Clear();
    fake_.FireFrame(video, RTC_FRAME_VIDEO, 1, 0, {1, 2, 3});
    // A role that returns to RTC_STATE_CONNECTED delivers frames again.
    EXPECT_EQ(events_.Count(DEVICE_EVENT_VIDEO_FRAME), 1);
}

TEST_F(Media, CustomDataGoesToTheNamedPeerOrEveryone) {
    DeviceInstance* device = DeviceWithBothRoles();
    for (auto& c : fake_.connections)
        fake_.FireState(*c, RTC_STATE_CONNECTED);
    // A null peer and an empty peer both address every peer. "nobody" matches no peer, returns 0
    // and sends nothing. Size 0 gives -1. Each channel thus holds exactly "hi", "all" and "you".
    EXPECT_EQ(Velanti_Device_SendCustomData(device, nullptr, 0, "hi", 2), 0);
    EXPECT_EQ(Velanti_Device_SendCustomData(device, "", 1, "all", 3), 0);
    EXPECT_EQ(Velanti_Device_SendCustomData(device, kCallerText, 0, "you", 3), 0);
    EXPECT_EQ(Velanti_Device_SendCustomData(device, "nobody", 0, "no", 2), 0);
    EXPECT_EQ(Velanti_Device_SendCustomData(device, nullptr, 0, "x", 0), -1);
    for (auto& channel : fake_.channels) {
        ASSERT_EQ(channel->sent.size(), 3u);
        // The flag passed with the message (1) is stored beside its text.
        EXPECT_EQ(channel->sent[1], (std::pair<uint32_t, std::string>(1, "all")));
        EXPECT_EQ(channel->sent[2].second, "you");
    }
    // Received messages and channel openings become events for the peer.
    events_.Clear();
    // RTC_DATA_USABLE raises DEVICE_EVENT_DATA_CHANNEL_OPEN. RTC_DATA_MESSAGE raises
    // DEVICE_EVENT_CUSTOM_DATA carrying the message text, its flag and the caller's peer text.
    fake_.FireData(*fake_.channels[0], RTC_DATA_USABLE, 0, "");
    fake_.FireData(*fake_.channels[1], RTC_DATA_MESSAGE, 1, "payload");
    ASSERT_EQ(events_.Types(),
              (std::vector<int>{DEVICE_EVENT_DATA_CHANNEL_OPEN, DEVICE_EVENT_CUSTOM_DATA}));
    EXPECT_EQ(events_.Events()[1].data, "payload");
    EXPECT_EQ(events_.Events()[1].flag, 1);
    EXPECT_EQ(events_.Events()[1].peer, kCallerText);
}

TEST_F(Media, ReceivedFramesBecomeEvents) {
    DeviceWithBothRoles();
    FakeTransceiver& video = *fake_.connections[1]->transceivers[0];
    events_.Clear();
    // Video passes through unchanged. Info is the H.264 codec, and the flags and the time 123456
    // are kept exactly.
    fake_.FireFrame(video, RTC_FRAME_VIDEO, 1, 123456, {1, 2, 3});
    ASSERT_EQ(events_.Count(DEVICE_EVENT_VIDEO_FRAME), 1);
    const RecordedEvent e = events_.Events()[0];
    EXPECT_EQ(e.info, static_cast<uint32_t>(VELANTI_CODEC_H264));
    EXPECT_EQ(e.frameFlags, 1);
    EXPECT_EQ(e.timestamp, 123456u);
    EXPECT_EQ(e.data, std::string("\x01\x02\x03", 3));

    // Opus passes through with its time divided by 1000.
    FakeTransceiver& audio = *fake_.connections[1]->transceivers[1];
    // With the transceiver's codec set to Opus, audio skips the G.711 stage.
    audio.codec = VELANTI_CODEC_OPUS;
    events_.Clear();
    fake_.FireFrame(audio, RTC_FRAME_AUDIO, 0, 400000, {9, 9});
    ASSERT_EQ(events_.Count(DEVICE_EVENT_AUDIO_FRAME), 1);
    EXPECT_EQ(events_.Events()[0].info, 2u);
    // The time 400000 divided by 1000 gives 400.
    EXPECT_EQ(events_.Events()[0].timestamp, 400u);
}

TEST_F(Media, G711IsRaisedIn160SampleBlocks) {
    DeviceInstance* device = DeviceWithBothRoles();
    FakeTransceiver& audio = *fake_.connections[1]->transceivers[1];
    // This is a reference into the SUBSCRIBER role of the one peer, so it shows the remainder left
    // after each frame.
    const G711Remainder& remainder = device->peers->roles[SUBSCRIBER].g711;
    events_.Clear();
    // Frames of 100 bytes: 100 wait; then one block with 40 left; 140; one block with 80 left.
    const int expectedEvents[] = {0, 1, 1, 2};
    const int expectedFill[] = {100, 40, 140, 80};
    for (int i = 0; i < 4; ++i) {
        fake_.FireFrame(audio, RTC_FRAME_AUDIO, 0, 400000, std::vector<uint8_t>(100, 0xFF));
        EXPECT_EQ(events_.Count(DEVICE_EVENT_AUDIO_FRAME), expectedEvents[i]) << i;
        EXPECT_EQ(remainder.fill, expectedFill[i]) << i;
    }
    const RecordedEvent block = events_.Events()[0];
    EXPECT_EQ(block.info, static_cast<uint32_t>(DECODED_PCM_MARKER));
    // The 160 codes expand to 160 16-bit samples, which is 320 bytes.
    EXPECT_EQ(block.data.size(), 320u);
    EXPECT_EQ(block.timestamp, 400u);
    // µ-law 0xFF is silence.
    EXPECT_EQ(block.data, std::string(320, '\0'));
    // Raising decoded PCM leaves the device's audio codec as PCMU. DECODED_PCM_MARKER appears only
    // on the event.
    EXPECT_EQ(device->audioCodec, static_cast<uint32_t>(VELANTI_CODEC_PCMU));

    // 480 bytes at once: three blocks with one time stamp.
    events_.Clear();
    // The 80 codes left over plus these 400 make 480, which is three whole blocks with nothing
    // left. All three carry 7000 / 1000 = 7.
    fake_.FireFrame(audio, RTC_FRAME_AUDIO, 0, 7000, std::vector<uint8_t>(400, 0xFF));
    EXPECT_EQ(events_.Count(DEVICE_EVENT_AUDIO_FRAME), 3);
    for (const auto& e : events_.Events())
        EXPECT_EQ(e.timestamp, 7u);
}

TEST_F(Media, LargeG711FramesAreExpandedWhole) {
    DeviceInstance* device = DeviceWithBothRoles();
    FakeTransceiver& audio = *fake_.connections[1]->transceivers[1];
    // The rows run in order on one remainder, so each row's counts depend on the codes the row
    // before left.
    struct Row {
        size_t size;  // bytes of the frame
        int blocks;   // events it raises
        int leftOver; // codes waiting afterwards
    } rows[] = {
        {160, 1, 0}, {2000, 12, 80}, {80, 1, 0}, {5000, 31, 40}, {120, 1, 0},
    };
    // Trace: 160 gives 1 block and 0 left. 2000 gives 12 blocks (1920) and 80 left. 80 + 80 gives
    // 1 block. 5000 gives 31 blocks (4960) and 40 left. 40 + 120 gives 1 block.
    for (const Row& row : rows) {
        events_.Clear();
        fake_.FireFrame(audio, RTC_FRAME_AUDIO, 0, 0, std::vector<uint8_t>(row.size, 0xFF));
        EXPECT_EQ(events_.Count(DEVICE_EVENT_AUDIO_FRAME), row.blocks) << row.size;
        EXPECT_EQ(device->peers->roles[SUBSCRIBER].g711.fill, row.leftOver) << row.size;
    }
}

TEST_F(Media, G711RemaindersAreKeptPerPeer) {
    // Two callers whose audio arrives interleaved in frames that do not fill a block.
    DeviceInstance* device = MakeInstance(nullptr);
    const PeerUuid quiet{{7, 0, 0, 1}};
    const PeerUuid loud{{7, 0, 0, 2}};
    // Two offers from different uuids make two peers. Each has its own SUBSCRIBER connection: 0
    // for quiet and 1 for loud.
    Deliver(device, BuildDescription(SIG_OFFER, quiet, kOfferSdp));
    Deliver(device, BuildDescription(SIG_OFFER, loud, kOfferSdp));
    ASSERT_EQ(fake_.connections.size(), 2u);
    FakeTransceiver& fromQuiet = *fake_.connections[0]->transceivers[1];
    FakeTransceiver& fromLoud = *fake_.connections[1]->transceivers[1];
    events_.Clear();
    // The 100-code frames alternate between the peers. If one remainder were shared, blocks would
    // mix codes from both, and the per-sample checks below would catch it.
    for (int i = 0; i < 8; ++i) {
        fake_.FireFrame(fromQuiet, RTC_FRAME_AUDIO, 0, 0, std::vector<uint8_t>(100, 0xFF));
        fake_.FireFrame(fromLoud, RTC_FRAME_AUDIO, 0, 0, std::vector<uint8_t>(100, 0x80));
    }
    // 800 codes from each: five whole blocks each, every one of them from one peer alone.
    char quietText[kPeerUuidTextLength + 1];
    // The peer text is formatted the same way events carry it, so blocks can be matched to the
    // quiet peer.
    FormatPeerUuid(quiet, quietText);
    int quietBlocks = 0;
    int loudBlocks = 0;
    for (const RecordedEvent& e : events_.Events()) {
        ASSERT_EQ(e.data.size(), 320u);
        const bool fromQuietPeer = e.peer == quietText;
        (fromQuietPeer ? quietBlocks : loudBlocks)++;
        // µ-law 0xFF expands to 0, 0x80 to 32124 (0x7D7C).
        const uint8_t low = fromQuietPeer ? 0x00 : 0x7C;
        const uint8_t high = fromQuietPeer ? 0x00 : 0x7D;
        // Samples are read low byte first.
        for (size_t i = 0; i < e.data.size(); i += 2) {
            ASSERT_EQ(static_cast<uint8_t>(e.data[i]), low) << e.peer << " sample " << i / 2;
            ASSERT_EQ(static_cast<uint8_t>(e.data[i + 1]), high) << e.peer;
        }
    }
    // 8 × 100 = 800 codes per peer, which is 800 / 160 = 5 blocks with nothing left.
    EXPECT_EQ(quietBlocks, 5);
    EXPECT_EQ(loudBlocks, 5);
}

// Each code goes through both µ-law and A-law expansion. Codes that differ only in the top bit
// expand to opposite signs.
TEST(G711, ExpansionMatchesTheStandardTables) {
    struct Row {
        uint8_t code;
        int16_t muLaw;
        int16_t aLaw;
    } rows[] = {
        {0xFF, 0, 848}, {0x7F, 0, -848},  {0x80, 32124, 5504}, {0x00, -32124, -5504},
        {0xD5, 716, 8}, {0x55, -716, -8}, {0xAA, 5372, 32256}, {0x2A, -5372, -32256},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ExpandMuLaw(row.code), row.muLaw) << int(row.code);
        EXPECT_EQ(ExpandALaw(row.code), row.aLaw) << int(row.code);
    }
}
