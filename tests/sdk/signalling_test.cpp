// The signalling dispatcher, announce step, peer table and WHIP over the fake core table.
#include "platform_side_records.h"
#include "runtime/byte_order.h"
#include "sdk_fixture.h"
#include "signalling/peer_connection.h"
#include "signalling/peer_table.h"
#include "signalling/signal_records.h"

#include <cstring>
#include <ctime>
#include <functional>

using namespace velanti;
using namespace velanti::testing;

namespace {

const char* kDeviceText = "11223344-5566-7788-99AA-BBCCDDEEFF00";
// The identity of kDeviceText as four 32-bit words, each word taken from the hex groups in order.
// Records built from it must match the text form.
const PeerUuid kDevice{{0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00}};
const char* kCallerText = "00000001-0002-0003-0004-000500000006";
// The groups of kCallerText packed into words: 00000001, then 0002 and 0003 as 0x00020003, 0004
// and the first half of the last group as 0x00040005, and 00000006.
const PeerUuid kCaller{{1, 0x00020003, 0x00040005, 6}};

// An offer with an H264 video line, a PCMU audio line and an application line. The application
// line makes the answering side set up a data channel.
const char* kOfferSdp = "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 H264/90000\r\n"
                        "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=rtpmap:0 PCMU/8000\r\n"
                        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";

// Reads a NUL-terminated string from the config blob. Entries start at VELANTI_RTC_CONFIG_ENTRIES,
// each VELANTI_RTC_CONFIG_ENTRY_SIZE bytes long, and field is an offset within the entry. For
// example, entry 1's user is read at ENTRIES + ENTRY_SIZE + ENTRY_USER.
std::string ConfigUrl(const FakeConnection& c, int entry, int field = VELANTI_RTC_ENTRY_URL) {
    return reinterpret_cast<const char*>(c.config.data() + VELANTI_RTC_CONFIG_ENTRIES +
                                         entry * VELANTI_RTC_CONFIG_ENTRY_SIZE + field);
}

// Seconds seen by the peer table once TestClock is installed with SetPeerTableClockForTesting;
// sweep tests move it forward by hand.
int64_t fakeNow = 1000;
int64_t TestClock() {
    return fakeNow;
}

} // namespace

// Uses SdkFixture: records go straight into WebsocketDataHandler, and what the instance sends is
// read back, unmasked, from the far end of its socket pair.
class Dispatcher : public SdkFixture {};

TEST_F(Dispatcher, CalledDeviceAnswersARequestWithAnOffer) {
    DeviceInstance* device = MakeInstance(kDeviceText);
    device->videoCodec = VELANTI_CODEC_H264;
    device->audioCodec = VELANTI_CODEC_PCMU;
    const IceEntry ice[] = {{ICE_STUN, "127.0.0.1:3478"},
                            {ICE_TURN, "127.0.0.1:3479"},
                            {ICE_TURN_USER, "user"},
                            {ICE_TURN_CREDENTIAL, "secret"}};
    // STUN, TURN, TURN user and TURN credential, delivered with a call request from kCaller.
    Deliver(device, BuildConnectRequest(kCaller, ice, 4));

    // An accepted request raises CALL_REQUEST, then a start event for each configured codec, with
    // the codec in info.
    EXPECT_EQ(events_.Types(),
              (std::vector<int>{DEVICE_EVENT_CALL_REQUEST, DEVICE_EVENT_VIDEO_START,
                                DEVICE_EVENT_AUDIO_START}));
    EXPECT_EQ(events_.Events()[0].peer, kCallerText);
    EXPECT_EQ(events_.Events()[1].info, static_cast<uint32_t>(VELANTI_CODEC_H264));
    EXPECT_EQ(events_.Events()[2].info, static_cast<uint32_t>(VELANTI_CODEC_PCMU));
    FakeConnection* connection = fake_.Last();
    ASSERT_NE(connection, nullptr);
    // The first little-endian word counts the servers. The four entries become two, because the
    // TURN user and credential join the TURN entry rather than forming their own.
    EXPECT_EQ(LoadLe32(connection->config.data()), 2u);
    EXPECT_EQ(ConfigUrl(*connection, 0), "stun:127.0.0.1:3478");
    EXPECT_EQ(ConfigUrl(*connection, 1), "turn:127.0.0.1:3479");
    EXPECT_EQ(ConfigUrl(*connection, 1, VELANTI_RTC_ENTRY_USER), "user");
    EXPECT_EQ(ConfigUrl(*connection, 1, VELANTI_RTC_ENTRY_CREDENTIAL), "secret");
    // The entry past the last server reads empty.
    EXPECT_EQ(ConfigUrl(*connection, 2), "");
    // The called device builds a video and an audio transceiver and an "op" data channel, then
    // asks the core for one offer.
    ASSERT_EQ(connection->transceivers.size(), 2u);
    EXPECT_EQ(connection->transceivers[0]->kind, RTC_TRACK_KIND_VIDEO);
    EXPECT_EQ(connection->transceivers[1]->label, "1");
    ASSERT_EQ(connection->channels.size(), 1u);
    EXPECT_EQ(connection->channels[0]->label, "op");
    EXPECT_EQ(connection->offersRequested, 1);

    // The library's offer goes out as SIG_OFFER for the caller, masked, and as an event.
    events_.Clear();
    // Simulates the core library producing the local offer.
    fake_.FireDescription(*connection, RTC_DESCRIPTION_OFFER, "offer-sdp");
    auto sent = SentRecords();
    ASSERT_EQ(sent.size(), 1u);
    // The fixture strips the mask set by maskFrames = 1, so the record is compared byte for byte
    // with an unmasked build.
    EXPECT_EQ(sent[0], BuildDescription(SIG_OFFER, kCaller, "offer-sdp"));
    ASSERT_EQ(events_.Types(), std::vector<int>{DEVICE_EVENT_SDP_OFFER});
    EXPECT_EQ(events_.Events()[0].data, "offer-sdp");

    // The answer is applied to the publishing connection.
    events_.Clear();
    // An answer from the same caller is handed to that caller's connection.
    Deliver(device, BuildDescription(SIG_ANSWER, kCaller, "answer-sdp"));
    EXPECT_EQ(events_.Types(), std::vector<int>{DEVICE_EVENT_SDP_ANSWER});
    EXPECT_EQ(connection->remoteAnswer, "answer-sdp");

    // Connected over a relay, then lost.
    events_.Clear();
    // Set before CONNECTED fires, so the connected event reports the relay path as info 2.
    connection->pathRemoteType = RTC_CANDIDATE_RELAY;
    fake_.FireState(*connection, RTC_STATE_CONNECTED);
    // The raw state 2 adds no event of its own to the list checked below.
    fake_.FireState(*connection, 2);
    fake_.FireState(*connection, RTC_STATE_DISCONNECTED);
    EXPECT_EQ(events_.Types(),
              (std::vector<int>{DEVICE_EVENT_PEER_CONNECTED, DEVICE_EVENT_VIDEO_STOP,
                                DEVICE_EVENT_AUDIO_STOP, DEVICE_EVENT_PEER_DISCONNECTED}));
    EXPECT_EQ(events_.Events()[0].info, 2u);
}

TEST_F(Dispatcher, OnlyAnAcceptedRequestBuildsAConnection) {
    // Results 0 and 2 both decline the call. No connection is built and nothing is sent, but the
    // peer entry is still kept.
    for (int result : {0, 2}) {
        DeviceInstance* device = MakeInstance(kDeviceText);
        events_.callRequestResult = result;
        Deliver(device, BuildConnectRequest(kCaller));
        EXPECT_EQ(fake_.connections.size(), 0u);
        EXPECT_TRUE(SentRecords().empty());
        ASSERT_NE(FindPeerEntry(device, kCallerText), nullptr);
    }
}

TEST_F(Dispatcher, CallerAnswersAnOffer) {
    DeviceInstance* caller = MakeInstance(nullptr);
    const IceEntry ice[] = {{ICE_STUN, "127.0.0.1:3478"}};
    // The caller side receives an offer carrying one STUN server.
    Deliver(caller, BuildOfferIce(kDevice, ice, 1, kOfferSdp));
    // Receiving the offer raises OFFER_RECEIVED, then SDP_OFFER with the offer text as data.
    EXPECT_EQ(events_.Types(),
              (std::vector<int>{DEVICE_EVENT_OFFER_RECEIVED, DEVICE_EVENT_SDP_OFFER}));
    EXPECT_EQ(events_.Events()[1].data, kOfferSdp);
    FakeConnection* connection = fake_.Last();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(ConfigUrl(*connection, 0), "stun:127.0.0.1:3478");
    EXPECT_EQ(connection->acceptedOffer, kOfferSdp);
    ASSERT_EQ(connection->transceivers.size(), 2u);
    // Transceiver codecs are recognised from the offer text rather than taken from instance
    // settings.
    EXPECT_EQ(connection->transceivers[0]->codec, VELANTI_CODEC_H264);
    EXPECT_EQ(connection->transceivers[1]->codec, VELANTI_CODEC_PCMU);
    ASSERT_EQ(connection->channels.size(), 1u);
    // One channel, matching the offer's application line; a later test shows no channel appears
    // without that line.
    EXPECT_EQ(connection->channels[0]->label, "<adopt>");

    events_.Clear();
    fake_.FireDescription(*connection, RTC_DESCRIPTION_ANSWER, "answer-sdp");
    auto sent = SentRecords();
    ASSERT_EQ(sent.size(), 1u);
    // The answer is addressed to the device that sent the offer.
    EXPECT_EQ(sent[0], BuildDescription(SIG_ANSWER, kDevice, "answer-sdp"));
    EXPECT_EQ(events_.Types(), std::vector<int>{DEVICE_EVENT_SDP_ANSWER});
    EXPECT_EQ(events_.Events()[0].peer, kDeviceText);
}

TEST_F(Dispatcher, CodecRecognitionFollowsAFixedOrder) {
    struct Row {
        const char* sdp;
        int video;
        int audio;
    } rows[] = {
        {"m=video 9 x\na=rtpmap:98 H265/90000\na=rtpmap:96 H264/90000\n", 1, 0},
        {"m=video 9 x\na=rtpmap:98 H265/90000\n", 7, 0},
        {"m=video 9 x\na=rtpmap:97 VP8/90000\n", 3, 0},
        {"m=video 9 x\na=rtpmap:97 VP9/90000\nm=audio 9 x\na=rtpmap:111 opus/48000/2\n", 0, 2},
        {"m=audio 9 x\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n", 0, 5},
        {"a=rtpmap:96 H264/90000\n", 0, 0},
        // RFC 4566 §6: encoding names are case-insensitive.
        {"m=video 9 x\na=rtpmap:96 h264/90000\nm=audio 9 x\na=rtpmap:111 OPUS/48000/2\n", 1, 2},
        {"m=video 9 x\na=rtpmap:98 h265/90000\nm=audio 9 x\na=rtpmap:8 pcma/8000\n", 7, 5},
        {"m=video 9 x\na=rtpmap:97 Vp8/90000\nm=audio 9 x\na=rtpmap:0 pcmu/8000\n", 3, 4},
        {"m=audio 9 x\na=rtpmap:111 Opus/48000/2\n", 0, 2},
    };
    // The order of checks, not the order in the SDP, decides. H264 wins over an earlier H265, and
    // H265 alone gives 7. With PCMU and PCMA both present, the PCMA value 5 wins. VP9 is not
    // recognised and gives 0. An rtpmap with no m-line above it gives 0 for both.
    for (const Row& row : rows) {
        EXPECT_EQ(RecognizeVideoCodec(row.sdp), row.video) << row.sdp;
        EXPECT_EQ(RecognizeAudioCodec(row.sdp), row.audio) << row.sdp;
    }
    // An unsupported video codec still sets up audio and no data channel without its m-line.
    DeviceInstance* caller = MakeInstance(nullptr);
    // The VP9-plus-opus row: the unrecognised video sets up nothing, audio gets an opus
    // transceiver, and without an application line there is no channel.
    Deliver(caller, BuildDescription(SIG_OFFER, kDevice, rows[3].sdp));
    ASSERT_NE(fake_.Last(), nullptr);
    ASSERT_EQ(fake_.Last()->transceivers.size(), 1u);
    EXPECT_EQ(fake_.Last()->transceivers[0]->codec, VELANTI_CODEC_OPUS);
    EXPECT_TRUE(fake_.Last()->channels.empty());
}

TEST_F(Dispatcher, RepeatedRequestReplacesThePeerWithoutEvents) {
    DeviceInstance* device = MakeInstance(kDeviceText);
    device->videoCodec = VELANTI_CODEC_H264;
    Deliver(device, BuildConnectRequest(kCaller));
    ASSERT_EQ(fake_.connections.size(), 1u);
    events_.Clear();
    // The second request frees the first connection, its transceiver and its channel. It raises
    // the set-up events again but no stop or closed events.
    Deliver(device, BuildConnectRequest(kCaller));
    EXPECT_TRUE(fake_.connections[0]->freed);
    EXPECT_TRUE(fake_.transceivers[0]->freed);
    EXPECT_TRUE(fake_.channels[0]->freed);
    EXPECT_EQ(events_.Types(),
              (std::vector<int>{DEVICE_EVENT_CALL_REQUEST, DEVICE_EVENT_VIDEO_START}));
    // Walks the singly linked peer list; a repeated request must leave one entry, not two.
    int entries = 0;
    for (PeerEntry* e = device->peers; e != nullptr; e = e->next)
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(Dispatcher, MalformedAndUnknownRecordsAreIgnored) {
    DeviceInstance* device = MakeInstance(kDeviceText);
    auto answer = BuildDescription(SIG_ANSWER, kCaller, "sdp");
    // An answer for a peer with no entry is dropped.
    Deliver(device, answer); // no such peer
    auto shortRequest = BuildConnectRequest(kCaller);
    // The leading byte is made to match the truncated size (30) or to contradict the real size
    // (99). Both records are dropped.
    shortRequest.resize(30);
    shortRequest[0] = 30;
    Deliver(device, shortRequest);
    auto badLength = BuildConnectRequest(kCaller);
    badLength[0] = 99;
    Deliver(device, badLength);
    // A record of an unknown kind, and a record of only four bytes, are dropped as well.
    std::vector<uint8_t> unknown = {8, 0, 0, 0, 9, 9, 9, 9};
    Deliver(device, unknown);
    std::vector<uint8_t> tiny = {4, 0, 0, 0};
    Deliver(device, tiny);
    EXPECT_TRUE(events_.Types().empty());
    EXPECT_EQ(device->peers, nullptr);
}

TEST_F(Dispatcher, LoginIsRepeatedUntilAccepted) {
    DeviceInstance* device = MakeInstance(kDeviceText);
    // Each tick sends a login and returns a positive value. A reply with status 7 leaves
    // registered at 0, so the next tick logs in again. Status 0 registers the link and stores the
    // device's own uuid.
    EXPECT_GT(AnnounceTick(device), 0);
    Deliver(device, BuildLoginReply(kDevice, 7));
    EXPECT_EQ(device->link->registered, 0);
    EXPECT_GT(AnnounceTick(device), 0);
    Deliver(device, BuildLoginReply(kDevice, 0));
    EXPECT_EQ(device->link->registered, 1);
    EXPECT_EQ(device->ownUuid, kDevice);
    auto sent = SentRecords();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], BuildLogin(kDevice));
    EXPECT_EQ(sent[1], BuildLogin(kDevice));

    // A device id that is not uuid text makes the tick return -3 and send nothing.
    DeviceInstance* invalid = MakeInstance("not-a-uuid");
    EXPECT_EQ(AnnounceTick(invalid), -3);
    EXPECT_TRUE(SentRecords().empty());
}

TEST_F(Dispatcher, RefusalsOfTheTokenBecomeAccessDenied) {
    struct Row {
        const char* name;
        bool call; // a call reply, else a login reply
        uint32_t status;
        const char* deniedPeer; // nullptr: no DEVICE_EVENT_ACCESS_DENIED
    };
    // Only status 2 becomes ACCESS_DENIED, with info 403. A denied login names the peer "<null>",
    // and a denied call names the device that was called.
    const Row rows[] = {
        {"login not allowed", false, 2, "<null>"},
        {"login refused for another reason", false, 7, nullptr},
        {"login accepted", false, 0, nullptr},
        {"call not allowed", true, 2, kDeviceText},
        {"call refused for another reason", true, 3, nullptr},
        {"call accepted", true, 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events_.Clear();
        // Login rows use an instance with a device id; call rows use a caller instance without
        // one.
        DeviceInstance* instance = MakeInstance(row.call ? nullptr : kDeviceText);
        ::testing::internal::CaptureStdout();
        Deliver(instance, row.call ? BuildCallReply(kDevice, kCaller, row.status)
                                   : BuildLoginReply(kDevice, row.status));
        ::testing::internal::GetCapturedStdout();
        const std::vector<RecordedEvent> events = events_.Events();
        if (row.deniedPeer == nullptr) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].type, DEVICE_EVENT_ACCESS_DENIED);
        EXPECT_EQ(events[0].info, 403u);
        EXPECT_EQ(events[0].peer, row.deniedPeer);
        // A refused login is still retried at the next tick, with whatever token is set then.
        if (!row.call) {
            EXPECT_EQ(instance->link->registered, 0);
        }
    }
}

TEST_F(Dispatcher, PeersBeyondTheLimitAreDeclinedWithoutAsking) {
    // Gives each n a distinct uuid whose first and last words are n.
    auto caller = [](uint32_t n) { return PeerUuid{{n, 0x00010002, 0x00030004, n}}; };
    auto text = [](const PeerUuid& uuid) {
        char out[kPeerUuidTextLength + 1];
        FormatPeerUuid(uuid, out);
        return std::string(out);
    };
    DeviceInstance* device = MakeInstance(kDeviceText);
    device->maxPeers = 2;
    device->videoCodec = VELANTI_CODEC_H264;
    Deliver(device, BuildConnectRequest(caller(1)));
    Deliver(device, BuildConnectRequest(caller(2)));
    ASSERT_EQ(events_.Count(DEVICE_EVENT_CALL_REQUEST), 2);
    ASSERT_EQ(fake_.connections.size(), 2u);

    // A third peer, by request or by offer: nothing is built, asked or kept.
    events_.Clear();
    // With both places taken, a third peer adds no entry, event or record, whether it arrives by
    // request or by offer.
    Deliver(device, BuildConnectRequest(caller(3)));
    Deliver(device, BuildDescription(SIG_OFFER, caller(3), kOfferSdp));
    EXPECT_TRUE(events_.Types().empty());
    EXPECT_EQ(fake_.connections.size(), 2u);
    EXPECT_EQ(FindPeerEntry(device, text(caller(3)).c_str()), nullptr);
    EXPECT_TRUE(SentRecords().empty());

    // A peer already served keeps its place when it asks again; a freed place serves a new one.
    Deliver(device, BuildConnectRequest(caller(1)));
    EXPECT_EQ(events_.Count(DEVICE_EVENT_CALL_REQUEST), 1);
    // Hanging up caller 2 frees one place, so caller 3's next request is served.
    ASSERT_EQ(Velanti_Device_Hangup(device, text(caller(2)).c_str()), 0);
    Deliver(device, BuildConnectRequest(caller(3)));
    EXPECT_EQ(events_.Count(DEVICE_EVENT_CALL_REQUEST), 2);
    EXPECT_NE(FindPeerEntry(device, text(caller(3)).c_str()), nullptr);

    // Instances made without a limit serve the default number, declined calls included (their
    // entries wait for the sweep).
    DeviceInstance* byDefault = MakeInstance(kDeviceText);
    events_.Clear();
    // Every call is declined, yet each entry keeps its place until a sweep removes it. The request
    // past VELANTI_DEFAULT_MAX_PEERS therefore raises no event.
    events_.callRequestResult = 0;
    for (uint32_t n = 1; n <= VELANTI_DEFAULT_MAX_PEERS + 1; ++n)
        Deliver(byDefault, BuildConnectRequest(caller(n)));
    EXPECT_EQ(events_.Count(DEVICE_EVENT_CALL_REQUEST), VELANTI_DEFAULT_MAX_PEERS);
}

TEST_F(Dispatcher, CallerCallsThenLogsInUnderItsAssignedIdentity) {
    // The link came up before the application stored its target: the first announcement finds
    // nothing to call and leaves the link unregistered; storing the target sends the call once.
    DeviceInstance* caller = MakeInstance(nullptr);
    VelantiDevice handle = caller;
    // With no stored target the tick returns 0 and leaves the link unregistered.
    EXPECT_EQ(AnnounceTick(caller), 0);
    EXPECT_EQ(caller->link->registered, 0);
    // "short" is not full uuid text and is refused with -1.
    EXPECT_EQ(Velanti_Caller_Connect(handle, "short"), -1);
    // A valid target sends the call at once and marks the link registered. The tick that follows
    // sends nothing more, so one record is read.
    ASSERT_EQ(Velanti_Caller_Connect(handle, kDeviceText), 0);
    EXPECT_EQ(caller->link->registered, 1);
    EXPECT_EQ(AnnounceTick(caller), 0);
    auto sent = SentRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], BuildCall(kDevice));

    ::testing::internal::CaptureStdout();
    // A call reply with status 0 gives the caller its assigned identity in deviceIdText. It also
    // prints exactly this one line.
    Deliver(caller, BuildCallReply(kDevice, kCaller, 0));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "WebsocketDataHandler line[320]\n");
    EXPECT_STREQ(caller->deviceIdText, kCallerText);
    // Clearing registered makes the next tick log in again, now under the assigned identity.
    caller->link->registered = 0; // the link came up again
    AnnounceTick(caller);
    sent = SentRecords();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], BuildLogin(kCaller));

    // A stored target that is not hexadecimal: the tick sends nothing, a re-call says -3.
    DeviceInstance* bad = MakeInstance(nullptr);
    // The non-hex target is still stored and returns 0. The tick sends nothing, and the later call
    // with null reports -3.
    ASSERT_EQ(Velanti_Caller_Connect(bad, "zzzzzzzz-5566-7788-99AA-BBCCDDEEFF00"), 0);
    EXPECT_EQ(AnnounceTick(bad), 0);
    EXPECT_TRUE(SentRecords().empty());
    EXPECT_EQ(Velanti_Caller_Connect(bad, nullptr), -3);
}

TEST_F(Dispatcher, LanRequestsAndDeviceList) {
    DeviceInstance* client = MakeInstance("00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(AnnounceTick(client), 0);
    EXPECT_EQ(client->link->registered, 1);
    // Ports 0 and 65536 are refused with -1; 8080 is accepted.
    EXPECT_EQ(Velanti_Lan_Connect(client, "anything", 0), -1);
    EXPECT_EQ(Velanti_Lan_Connect(client, "anything", 65536), -1);
    EXPECT_EQ(Velanti_Lan_Connect(client, "anything", 8080), 0);
    auto sent = SentRecords();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], BuildConnectRequest(PeerUuid{}));
    EXPECT_EQ(sent[1], BuildConnectRequest(PeerUuid{}));

    EXPECT_EQ(Velanti_GetOnlineDevices(client), 8 + 6);
    // The query is the first record sent after GetOnlineDevices.
    EXPECT_EQ(SentRecords().at(0), BuildDeviceListQuery());
    // Each listed uuid raises one ONLINE_DEVICE event, in list order, and an empty list raises
    // none. That makes two events, the second naming kCaller.
    Deliver(client, BuildDeviceList({kDevice, kCaller}));
    Deliver(client, BuildDeviceList({}));
    ASSERT_EQ(events_.Count(DEVICE_EVENT_ONLINE_DEVICE), 2);
    EXPECT_EQ(events_.Events()[1].peer, kCallerText);
    // With no callback set, the query returns 0 and sends nothing.
    client->callback = nullptr;
    EXPECT_EQ(Velanti_GetOnlineDevices(client), 0);
    EXPECT_TRUE(SentRecords().empty());
}

TEST_F(Dispatcher, RequestsWithoutALinkSucceedAndSendNothing) {
    // Port 0: the instance never gets a link. Callers create, then call at once; the result
    // says whether the request was taken, not whether it could be sent.
    VelantiDevice handle = nullptr;
    ASSERT_EQ(Velanti_Device_Create(&handle, "127.0.0.1", 0, 0, nullptr, EventRecorder::Callback,
                                    &events_),
              0);
    EXPECT_EQ(Velanti_Caller_Connect(handle, kDeviceText), 0);
    EXPECT_EQ(Velanti_Caller_Connect(handle, nullptr), 0);
    EXPECT_EQ(Velanti_Lan_Connect(handle, "ignored", 8080), 0);
    // Among these requests, only the device-list query reports -1 without a link.
    EXPECT_EQ(Velanti_GetOnlineDevices(handle), -1);
    EXPECT_TRUE(events_.Types().empty());
    EXPECT_EQ(Velanti_Device_Release(&handle), 0);
}

TEST_F(Dispatcher, SweepRemovesStaleEntriesWithEvents) {
    // Entry ages now follow fakeNow. The default clock is restored at the end, so later tests see
    // real time.
    SetPeerTableClockForTesting(TestClock);
    fakeNow = 1000;
    DeviceInstance* device = MakeInstance(kDeviceText);
    device->videoCodec = VELANTI_CODEC_H264;
    Deliver(device, BuildConnectRequest(kCaller)); // state 3 (offer requested)
    events_.callRequestResult = 0;
    Deliver(device, BuildConnectRequest(kDevice)); // refused: state 0
    // The first connection, built for the accepted call, reaches the connected state.
    fake_.FireState(*fake_.Last(), RTC_STATE_CONNECTED);
    events_.Clear();

    // All entries were made at 1000. The sweep at 1028 removes nothing; at 1030 the refused entry
    // from kDevice goes, with three events, while the connected call stays.
    fakeNow += 28;
    PeerExpirySweep(device);
    EXPECT_TRUE(events_.Types().empty());
    fakeNow += 2;
    PeerExpirySweep(device);
    // The refused request expires; the connected call stays.
    EXPECT_EQ(events_.Types(), (std::vector<int>{DEVICE_EVENT_VIDEO_STOP, DEVICE_EVENT_AUDIO_STOP,
                                                 DEVICE_EVENT_PEER_CLOSED}));
    EXPECT_EQ(events_.Events()[0].peer, kDeviceText);
    EXPECT_NE(FindPeerEntry(device, kCallerText), nullptr);

    // Lost connections expire at the next sweep, which runs at most every 2 seconds.
    fake_.FireState(*fake_.Last(), RTC_STATE_FAILED);
    events_.Clear();
    // At 1031, one second after the last sweep, the sweep does not run. At 1032 it runs, removing
    // the failed connection, its entry and its connection object.
    fakeNow += 1;
    PeerExpirySweep(device);
    EXPECT_TRUE(events_.Types().empty());
    fakeNow += 1;
    PeerExpirySweep(device);
    EXPECT_EQ(events_.Count(DEVICE_EVENT_PEER_CLOSED), 1);
    EXPECT_EQ(device->peers, nullptr);
    EXPECT_TRUE(fake_.Last()->freed);
    // Restores the default clock, so later tests see real time again.
    SetPeerTableClockForTesting(nullptr);
}

TEST_F(Dispatcher, ClientGoneRemovesEveryPeerWithTheSweepsEvents) {
    // A LAN service's client left: whatever it negotiated goes at once, a connected call and a
    // young refused request alike, each with the three events of a sweep.
    DeviceInstance* service = MakeInstance(nullptr, 0);
    service->videoCodec = VELANTI_CODEC_H264;
    Deliver(service, BuildConnectRequest(kCaller));
    FakeConnection& connected = *fake_.Last();
    fake_.FireState(connected, RTC_STATE_CONNECTED);
    events_.callRequestResult = 0;
    Deliver(service, BuildConnectRequest(kDevice));
    events_.Clear();

    // Both peers are removed at once, whatever their age or state, in list order: kCaller first,
    // then kDevice. Each gets video stop, audio stop and closed.
    EXPECT_EQ(RemoveClientPeers(service), 0);
    const std::vector<int> stops{DEVICE_EVENT_VIDEO_STOP, DEVICE_EVENT_AUDIO_STOP,
                                 DEVICE_EVENT_PEER_CLOSED};
    std::vector<int> expected = stops;
    expected.insert(expected.end(), stops.begin(), stops.end());
    EXPECT_EQ(events_.Types(), expected);
    const std::vector<RecordedEvent> events = events_.Events();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].peer, kCallerText);
    EXPECT_EQ(events[3].peer, kDeviceText);
    EXPECT_EQ(service->peers, nullptr);
    EXPECT_TRUE(connected.freed);

    events_.Clear();
    // Calling again with no peers, or with a null instance, returns 0 and raises nothing.
    EXPECT_EQ(RemoveClientPeers(service), 0);
    EXPECT_EQ(RemoveClientPeers(nullptr), 0);
    EXPECT_TRUE(events_.Types().empty());
}

TEST(PeerTable, AgesFollowTheMonotonicClock) {
    // Setting the system's date must neither expire every peer at once nor keep stale ones:
    // entry ages and the sweep interval are measured on the monotonic clock.
    timespec monotonic{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &monotonic), 0);
    // The peer table's time must be within one second of CLOCK_MONOTONIC's seconds.
    EXPECT_NEAR(static_cast<double>(PeerTableNow()), static_cast<double>(monotonic.tv_sec), 1.0);
}

TEST_F(Dispatcher, HangupReleasesOnlyAnExactName) {
    DeviceInstance* device = MakeInstance(kDeviceText);
    device->videoCodec = VELANTI_CODEC_H264;
    // The request comes from kDevice, so the peer is named kDeviceText.
    Deliver(device, BuildConnectRequest(kDevice));
    events_.Clear();
    EXPECT_EQ(Velanti_Device_Hangup(device, ""), -1);
    EXPECT_EQ(Velanti_Device_Hangup(device, nullptr), -1);
    EXPECT_EQ(Velanti_Device_Hangup(nullptr, kDeviceText), -1);
    // Names are compared case-sensitively: the lower-case text is another name and gives -2. Empty
    // or null arguments give -1.
    EXPECT_EQ(Velanti_Device_Hangup(device, "11223344-5566-7788-99aa-bbccddeeff00"), -2);
    EXPECT_EQ(Velanti_Device_Hangup(device, kDeviceText), 0);
    EXPECT_TRUE(fake_.Last()->freed);
    // The peer is already gone, so a second hang-up gives -2. Hanging up raises no events.
    EXPECT_EQ(Velanti_Device_Hangup(device, kDeviceText), -2);
    EXPECT_TRUE(events_.Types().empty());
}

TEST_F(Dispatcher, HangupFromInsideAnEventIsSafe) {
    // An application that hangs up when it hears of a lost connection, on the callback thread.
    DeviceInstance* device = MakeInstance(kDeviceText);
    device->videoCodec = VELANTI_CODEC_H264;
    Deliver(device, BuildConnectRequest(kCaller));
    events_.SetOnEvent([device](const RecordedEvent& e) {
        if (e.type == DEVICE_EVENT_PEER_CLOSED)
            Velanti_Device_Hangup(device, e.peer.c_str());
    });
    SetPeerTableClockForTesting(TestClock);
    // 60 s after the entry was made, the failed connection is due. The callback hangs up that same
    // peer inside its own PEER_CLOSED event, and the list must still end empty.
    fakeNow = device->peers->created + 60;
    fake_.FireState(*fake_.Last(), RTC_STATE_FAILED);
    PeerExpirySweep(device);
    EXPECT_EQ(device->peers, nullptr);
    SetPeerTableClockForTesting(nullptr);
    events_.SetOnEvent(nullptr);
}

TEST_F(Dispatcher, HangingUpThePeerFromAnyOfItsEventsIsSafe) {
    // The application hangs up the peer an event is about, inside that event, on the thread
    // that raised it; the rest of what that thread was doing for the peer must not touch a
    // freed entry, and nothing more is set up or sent for it.
    struct Row {
        const char* name;
        int hangUpOn;
        bool called; // this device is called (a call request), else it answers an offer
        // What raises the event; runs after the peer exists.
        std::function<void(FakeCoreRtc&)> trigger;
        std::vector<int> expected; // events from the trigger on, in order
    };
    // The most recently created connection, which the called device publishes on.
    const auto publisherConnection = [](FakeCoreRtc& f) -> FakeConnection& { return *f.Last(); };
    const Row rows[] = {
        {"VIDEO_START of an accepted call",
         DEVICE_EVENT_VIDEO_START,
         true,
         nullptr,
         {DEVICE_EVENT_CALL_REQUEST, DEVICE_EVENT_VIDEO_START}},
        {"AUDIO_START of an accepted call",
         DEVICE_EVENT_AUDIO_START,
         true,
         nullptr,
         {DEVICE_EVENT_CALL_REQUEST, DEVICE_EVENT_VIDEO_START, DEVICE_EVENT_AUDIO_START}},
        {"the local offer",
         DEVICE_EVENT_SDP_OFFER,
         true,
         [&](FakeCoreRtc& f) {
             f.FireDescription(publisherConnection(f), RTC_DESCRIPTION_OFFER, "offer");
         },
         {DEVICE_EVENT_SDP_OFFER}},
        {"PEER_CONNECTED",
         DEVICE_EVENT_PEER_CONNECTED,
         true,
         [&](FakeCoreRtc& f) { f.FireState(publisherConnection(f), RTC_STATE_CONNECTED); },
         {DEVICE_EVENT_PEER_CONNECTED}},
        {"VIDEO_STOP of a lost connection",
         DEVICE_EVENT_VIDEO_STOP,
         true,
         [&](FakeCoreRtc& f) { f.FireState(publisherConnection(f), RTC_STATE_DISCONNECTED); },
         {DEVICE_EVENT_VIDEO_STOP, DEVICE_EVENT_AUDIO_STOP, DEVICE_EVENT_PEER_DISCONNECTED}},
        {"AUDIO_STOP of a closed connection",
         DEVICE_EVENT_AUDIO_STOP,
         true,
         [&](FakeCoreRtc& f) { f.FireState(publisherConnection(f), RTC_STATE_CLOSED); },
         {DEVICE_EVENT_VIDEO_STOP, DEVICE_EVENT_AUDIO_STOP, DEVICE_EVENT_PEER_CLOSED}},
        {"the first G.711 block of a frame",
         DEVICE_EVENT_AUDIO_FRAME,
         false,
         [](FakeCoreRtc& f) {
             // 480 bytes of audio arrive as three AUDIO_FRAME events. Hanging up at the first one
             // does not suppress the other two.
             f.FireFrame(*f.Last()->transceivers[1], RTC_FRAME_AUDIO, 0, 0,
                         std::vector<uint8_t>(480, 0xFF));
         },
         {DEVICE_EVENT_AUDIO_FRAME, DEVICE_EVENT_AUDIO_FRAME, DEVICE_EVENT_AUDIO_FRAME}},
        {"a message",
         DEVICE_EVENT_CUSTOM_DATA,
         false,
         [](FakeCoreRtc& f) { f.FireData(*f.Last()->channels[0], RTC_DATA_MESSAGE, 0, "hi"); },
         {DEVICE_EVENT_CUSTOM_DATA}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeviceInstance* device = MakeInstance(row.called ? kDeviceText : nullptr);
        device->videoCodec = VELANTI_CODEC_H264;
        device->audioCodec = VELANTI_CODEC_PCMU;
        const char* peer = row.called ? kCallerText : kDeviceText;
        // The value 1 means not yet hung up, so the hang-up happens only on the first event of the
        // chosen type, and its result is kept.
        int hangUpResult = 1;
        events_.Clear();
        events_.SetOnEvent([&](const RecordedEvent& e) {
            if (e.type == row.hangUpOn && hangUpResult == 1)
                hangUpResult = Velanti_Device_Hangup(device, e.peer.c_str());
        });
        if (row.called)
            Deliver(device, BuildConnectRequest(kCaller));
        else
            Deliver(device, BuildDescription(SIG_OFFER, kDevice, kOfferSdp));
        FakeConnection& connection = *fake_.Last();
        SentRecords(); // what the set-up sent so far
        if (row.trigger) {
            // Events are cleared only when a trigger runs, so rows without one keep the set-up
            // events their expected lists name.
            events_.Clear();
            row.trigger(fake_);
        }
        events_.SetOnEvent(nullptr);

        EXPECT_EQ(hangUpResult, 0);
        EXPECT_EQ(events_.Types(), row.expected);
        for (const RecordedEvent& e : events_.Events())
            EXPECT_EQ(e.peer, peer);
        EXPECT_EQ(device->peers, nullptr);
        EXPECT_TRUE(connection.freed);
        // After the hang-up, nothing further reaches the link for that peer.
        EXPECT_TRUE(SentRecords().empty()) << "nothing is sent for a peer that was hung up";
        // Hung up during an accepted call's start events, the device never asks the core for an
        // offer.
        if (row.called && !row.trigger) {
            EXPECT_EQ(connection.offersRequested, 0);
        }
    }
}

// WHIP tests reuse SdkFixture for its fake core table and event recorder.
class Whip : public SdkFixture {};

TEST_F(Whip, PublisherOfferAndAnswer) {
    VelantiDevice handle = nullptr;
    // Video codec 0 and PCMU give only an AUDIO_START, named "whip", over one transceiver. An
    // offer is requested at once.
    EXPECT_EQ(Velanti_Device_Whip_Create(&handle, EventRecorder::Callback, &events_, 0,
                                         VELANTI_CODEC_PCMU),
              0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(events_.Types(), std::vector<int>{DEVICE_EVENT_AUDIO_START});
    EXPECT_EQ(events_.Events()[0].peer, "whip");
    FakeConnection* connection = fake_.Last();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->transceivers.size(), 1u);
    EXPECT_EQ(connection->offersRequested, 1);

    fake_.FireDescription(*connection, RTC_DESCRIPTION_OFFER, "whip-offer");
    EXPECT_EQ(events_.Events().back().type, DEVICE_EVENT_SDP_OFFER);
    EXPECT_EQ(events_.Events().back().peer, "00000000-0000-0000-0000-000000000000");

    // A null handle is refused; a valid answer is applied to the connection.
    EXPECT_EQ(Velanti_Device_Whip_SetRemoteDescription(nullptr, "a"), -1);
    EXPECT_EQ(Velanti_Device_Whip_SetRemoteDescription(handle, "whip-answer"), 0);
    EXPECT_EQ(connection->remoteAnswer, "whip-answer");
    fake_.FireState(*connection, RTC_STATE_CONNECTED);
    EXPECT_EQ(events_.Events().back().type, DEVICE_EVENT_PEER_CONNECTED);
    EXPECT_EQ(events_.Events().back().peer, "whip");
    // A connection with no path type set reports info 1, where the relay path above gave 2.
    EXPECT_EQ(events_.Events().back().info, 1u);

    EXPECT_EQ(Velanti_Device_Hangup(handle, "whip"), 0);
    // After hanging up "whip" the connection is gone, so a further remote description is refused.
    EXPECT_EQ(Velanti_Device_Whip_SetRemoteDescription(handle, "again"), -1);
    EXPECT_EQ(Velanti_Device_Release(&handle), 0);
}

TEST_F(Whip, FailedConnectionLeavesNoOffer) {
    // With the fake failing connection creation, Whip_Create still returns 0 with a handle. No
    // events are raised, the answer is refused with -1, and Release still succeeds.
    fake_.createConnectionResult = -7;
    VelantiDevice handle = nullptr;
    EXPECT_EQ(Velanti_Device_Whip_Create(&handle, EventRecorder::Callback, &events_, 1, 4), 0);
    EXPECT_TRUE(events_.Types().empty());
    EXPECT_EQ(Velanti_Device_Whip_SetRemoteDescription(handle, "answer"), -1);
    EXPECT_EQ(Velanti_Device_Release(&handle), 0);
}
