// Bad input through the table gets a status, never a crash: records, handles, descriptions.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <glib.h>

using namespace velanti::rtc::testing;

namespace {

struct ConfigCase {
    const char* name;
    std::vector<uint8_t> record;
    bool accepted;
};

std::vector<uint8_t> WithUnterminatedUrl() {
    auto record = MakeConfig(2);
    std::memset(record.data() + VELANTI_RTC_CONFIG_ENTRIES + VELANTI_RTC_ENTRY_URL, 'a',
                VELANTI_RTC_ENTRY_URL_SIZE);
    return record;
}

std::vector<ConfigCase> ConfigCases() {
    return {
        {"Empty", MakeConfig(2), true},
        {"StunAndTurnWithSpecialCredentials",
         MakeConfig(2, {{"stun:127.0.0.1:3478", "", ""},
                        {"turn:127.0.0.1:3478?transport=tcp", "us:er@x", "p@ss:w/rd%"},
                        {"turns:127.0.0.1:5349", "u", "p"}}),
         true},
        {"RelayOnlyPolicy", MakeConfig(1), true},
        {"UnknownPolicy", MakeConfig(7), false},
        {"UnknownScheme", MakeConfig(2, {{"http://127.0.0.1:80", "", ""}}), false},
        {"SchemeWithoutHost", MakeConfig(2, {{"turn:", "u", "p"}}), false},
        {"UnterminatedUrl", WithUnterminatedUrl(), false},
    };
}

class ConfigRecord : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigRecord, AcceptedOrRefusedWithStatus) {
    RtcHandle pc = reinterpret_cast<RtcHandle>(1);
    const int status =
        Rtc().rtcCreatePeerConnection(&pc, GetParam().record.data(), nullptr, nullptr);
    if (GetParam().accepted) {
        EXPECT_EQ(status, 0);
        EXPECT_NE(pc, nullptr);
        EXPECT_EQ(Rtc().rtcFreePeerConnection(&pc), 0);
    } else {
        EXPECT_NE(status, 0);
    }
    EXPECT_EQ(pc, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigRecord, ::testing::ValuesIn(ConfigCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInput, DescriptionsThatAreNotSdp) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_H264);
    for (const char* sdp : {"", "hello", "v=0\r\n", "m=video\r\n\r\n\x01\x02",
                            "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}) {
        SCOPED_TRACE(sdp);
        EXPECT_NE(Rtc().rtcAcceptOffer(pair.b.pc, sdp, Side::OnDescription, &pair.b), 0);
        EXPECT_NE(Rtc().rtcSetRemoteAnswer(pair.a.pc, sdp), 0);
    }
    EXPECT_NE(Rtc().rtcAcceptOffer(pair.b.pc, nullptr, Side::OnDescription, &pair.b), 0);
    // An answer without an offer of ours is refused by the engine, with a status.
    const std::string media = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                              "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\n"
                              "a=mid:0\r\na=rtpmap:0 PCMU/8000\r\n";
    EXPECT_NE(Rtc().rtcSetRemoteAnswer(pair.a.pc, media.c_str()), 0);
    // Both still negotiate and connect afterwards.
    ASSERT_TRUE(pair.Negotiate());
    EXPECT_TRUE(pair.WaitConnected());
}

// A peer's empty offer or answer is refused before the SDP parser sees it: the parser refuses
// it only with a critical warning, after making a message that was then never freed.
TEST(BadInput, EmptyDescriptionIsRefusedBeforeParsing) {
    Pair pair;
    pair.AddTransceivers(RTC_CODEC_PCMU);
    int criticals = 0;
    const guint handler = g_log_set_handler(
        "GStreamer-SDP", G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &criticals);
    EXPECT_NE(Rtc().rtcAcceptOffer(pair.b.pc, "", Side::OnDescription, &pair.b), 0);
    EXPECT_NE(Rtc().rtcSetRemoteAnswer(pair.a.pc, ""), 0);
    g_log_remove_handler("GStreamer-SDP", handler);
    EXPECT_EQ(criticals, 0);
}

TEST(BadInput, RecordsAndHandles) {
    Pair pair;
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    RtcHandle t = nullptr;
    auto vp9 = MakeTrack(RTC_CODEC_VP8);
    vp9[VELANTI_RTC_TRACK_CODEC] = 6; // not a codec of the library
    EXPECT_NE(
        Rtc().rtcAddTransceiver(&t, pair.a.pc, vp9.data(), &direction, Side::OnFrame, &pair.a), 0);
    auto wrongKind = MakeTrack(RTC_CODEC_PCMU);
    wrongKind[VELANTI_RTC_TRACK_KIND] = RTC_TRACK_KIND_VIDEO;
    EXPECT_NE(Rtc().rtcAddTransceiver(&t, pair.a.pc, wrongKind.data(), &direction, Side::OnFrame,
                                      &pair.a),
              0);
    EXPECT_EQ(t, nullptr);
    const auto track = MakeTrack(RTC_CODEC_PCMU);
    EXPECT_NE(
        Rtc().rtcAddTransceiver(&t, nullptr, track.data(), &direction, Side::OnFrame, nullptr), 0);
    pair.AddTransceivers(RTC_CODEC_PCMU);

    // A frame record without data, and handles of the wrong kind or already freed.
    const auto empty = MakeFrame({}, false, 0);
    EXPECT_NE(Rtc().rtcWriteFrame(pair.a.transceiver, empty.data()), 0);
    EXPECT_NE(Rtc().rtcWriteFrame(pair.a.pc, MakeFrame({1, 2}, false, 0).data()), 0);
    EXPECT_NE(Rtc().rtcDataChannelSend(pair.a.transceiver, 0, "x", 1), 0);
    RtcHandle wrong = pair.a.transceiver;
    EXPECT_NE(Rtc().rtcFreePeerConnection(&wrong), 0);
    EXPECT_EQ(wrong, pair.a.transceiver);
    RtcHandle copy = pair.a.transceiver;
    EXPECT_EQ(Rtc().rtcFreeTransceiver(&pair.a.transceiver), 0);
    EXPECT_EQ(pair.a.transceiver, nullptr);
    EXPECT_NE(Rtc().rtcFreeTransceiver(&copy), 0);
    EXPECT_NE(Rtc().rtcWriteFrame(copy, MakeFrame({1, 2}, false, 0).data()), 0);
    RtcHandle none = nullptr;
    EXPECT_NE(Rtc().rtcFreeDataChannel(&none), 0);
    EXPECT_NE(Rtc().rtcFreeDataChannel(nullptr), 0);
    std::vector<uint8_t> path(VELANTI_RTC_PATH_SIZE, 0);
    EXPECT_NE(Rtc().rtcGetPathInfo(nullptr, path.data()), 0);
    EXPECT_NE(Rtc().rtcGetPathInfo(pair.a.pc, nullptr), 0);
}

TEST(Table, SlotsAndInitialisation) {
    const CoreRtcTable& table = Rtc();
    EXPECT_EQ(table.reserved0, nullptr);
    EXPECT_EQ(table.reserved1, nullptr);
    EXPECT_EQ(table.reserved15, nullptr);
    EXPECT_EQ(sizeof(CoreRtcTable), VELANTI_RTC_ORDINAL_COUNT * sizeof(void*));
    EXPECT_EQ(table.rtcInitialize(), 0); // a second initialise is harmless
}

} // namespace
