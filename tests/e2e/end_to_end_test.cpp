// End to end: the reference platform, devices and callers as separate processes on 127.0.0.1.
#include "child_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

// The same id goes to the serving device as --id, to the caller as its target, and into the
// searched text "online: " and "message from ". All of them must agree.
const char* kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
// Every connection in these tests gathers ICE candidates on the loopback address only.
const std::vector<std::string> kLoopbackOnly = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                                "VELANTI_LAN_BIND_ADDRESS=127.0.0.1"};

std::unique_ptr<ChildProcess> StartPlatform(int port, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {BinaryPath("server/velanti-platform"), "--listen", "127.0.0.1",
                                     "--port", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto platform = std::make_unique<ChildProcess>(argv);
    // EXPECT and not ASSERT, since gtest's ASSERT macros cannot be used in a function that returns
    // a value. A platform that never listens is reported, but the process is still returned.
    EXPECT_TRUE(platform->WaitForOutput("listening", 10s)) << platform->Output();
    return platform;
}

// Puts the tool's path in front of `args`. `env` is taken by value so the loopback variables can
// be added to the caller's copy.
std::unique_ptr<ChildProcess> StartDevice(std::vector<std::string> args,
                                          std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {BinaryPath("tools/device/velanti-device")};
    argv.insert(argv.end(), args.begin(), args.end());
    // Appended after the caller's own variables, such as relayOnly in RelayedThroughTurn.
    env.insert(env.end(), kLoopbackOnly.begin(), kLoopbackOnly.end());
    return std::make_unique<ChildProcess>(argv, env);
}

// coturn on 127.0.0.1 with one long-term user, relaying between loopback peers.
std::unique_ptr<ChildProcess> StartTurnServer(int port) {
    // Rounds a free UDP port down to a hundred, so 40123 gives the relay range 40100 to 40199 for
    // --min-port and --max-port.
    const int relayBase = FreeUdpPort() / 100 * 100;
    // The long-term user relay:secret is the one the platform is given as --turn-user and
    // --turn-credential in RelayedThroughTurn. The pid file's name includes the listening port.
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1",
        "--listening-port=" + std::to_string(port), "--min-port=" + std::to_string(relayBase),
        "--max-port=" + std::to_string(relayBase + 99), "--lt-cred-mech", "--user=relay:secret",
        "--realm=velanti.test", "--no-tls", "--no-dtls", "--no-cli", "--allow-loopback-peers",
        "--log-file=stdout", "--simple-log",
        "--pidfile=/tmp/velanti-e2e-turn-" + std::to_string(port) + ".pid"});
}

// The host:port form that --platform takes.
std::string Platform(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Both ends of a call saw media and messages flow both ways.
void ExpectFlowBothWays(const std::string& summaryA, const std::string& summaryB) {
    // Runs over both ends' summary lines. SCOPED_TRACE adds the line to each failure below,
    // showing which end fell short.
    for (const std::string* line : {&summaryA, &summaryB}) {
        SCOPED_TRACE(*line);
        EXPECT_GT(FieldValue(*line, "video_sent_frames"), 10);
        EXPECT_GT(FieldValue(*line, "audio_sent_frames"), 10);
        EXPECT_GT(FieldValue(*line, "video_received_frames"), 10);
        EXPECT_GT(FieldValue(*line, "audio_received_frames"), 10);
        // At least one message, the other end's --text.
        EXPECT_GE(FieldValue(*line, "messages_received"), 1);
    }
}

} // namespace

// The device must print "link up" before the caller starts, so it is online when the caller lists
// devices and calls. The caller's --duration 6 makes it exit on its own, while the device's 30 s
// run is cut short with Stop.
TEST(EndToEnd, CallThroughThePlatform) {
    const int port = FreeTcpPort();
    auto platform = StartPlatform(port);
    auto device = StartDevice({"serve", "--id", kDeviceId, "--platform", Platform(port), "--text",
                               "hello from the device", "--duration", "30"});
    ASSERT_TRUE(device->WaitForOutput("link up", 10s)) << device->Output();
    auto caller = StartDevice({"call", kDeviceId, "--platform", Platform(port), "--text",
                               "hello from the caller", "--list-devices", "--duration", "6"});
    EXPECT_EQ(caller->Wait(30s), 0) << caller->Output();
    const std::string callerOut = caller->Output();
    EXPECT_NE(callerOut.find("online: " + std::string(kDeviceId)), std::string::npos) << callerOut;
    EXPECT_NE(callerOut.find("connected, direct path"), std::string::npos) << callerOut;
    EXPECT_NE(callerOut.find("message from " + std::string(kDeviceId) + ": hello from the device"),
              std::string::npos)
        << callerOut;
    // Stopped before its output is read, so the output holds its final summary line.
    EXPECT_EQ(device->Stop(), 0);
    const std::string deviceOut = device->Output();
    EXPECT_NE(deviceOut.find("connected, direct path"), std::string::npos) << deviceOut;
    EXPECT_NE(deviceOut.find("hello from the caller"), std::string::npos) << deviceOut;
    ExpectFlowBothWays(LastLineStartingWith(callerOut, "summary "),
                       LastLineStartingWith(deviceOut, "summary "));
}

// The platform is stopped and restarted on the same port while a call runs. The frame count from
// the caller's latest stats line must rise by more than 20 within about 2 s after the device links
// again, so media never waited on the platform.
TEST(EndToEnd, MediaKeepsFlowingWhileThePlatformRestarts) {
    const int port = FreeTcpPort();
    auto platform = StartPlatform(port);
    auto device = StartDevice(
        {"serve", "--id", kDeviceId, "--platform", Platform(port), "--stats", "--duration", "40"});
    ASSERT_TRUE(device->WaitForOutput("link up", 10s)) << device->Output();
    auto caller = StartDevice(
        {"call", kDeviceId, "--platform", Platform(port), "--stats", "--duration", "40"});
    ASSERT_TRUE(caller->WaitForOutput("connected, direct path", 20s)) << caller->Output();

    platform->Stop(9);
    // The device's "link: LINK_" line shows it noticed the platform going away, and `before` is
    // taken only after that.
    ASSERT_TRUE(device->WaitForOutput("link: LINK_", 10s)) << device->Output();
    const long long before =
        FieldValue(LastLineStartingWith(caller->Output(), "stats "), "video_received_frames");
    // Same port, so the address the device was started with reaches the new platform.
    platform = StartPlatform(port);
    // The device links again after its 3-second pause and logs in again.
    EXPECT_TRUE(device->WaitForOutput("link up", 15s, 2)) << device->Output();
    std::this_thread::sleep_for(2s);
    const long long after =
        FieldValue(LastLineStartingWith(caller->Output(), "stats "), "video_received_frames");
    // 20 frames over the roughly 2 s slept is well below a normal frame rate, but a stalled path
    // gives none.
    EXPECT_GT(after, before + 20) << "media stopped while the platform was away";
    caller->Stop();
    device->Stop();
}

// A TURN server comes first, then a platform that hands out its address and the server's user and
// credential.
TEST(EndToEnd, RelayedThroughTurn) {
    const int turnPort = FreeUdpPort();
    auto turn = StartTurnServer(turnPort);
    // The platform is started only once the relay server has printed this line.
    ASSERT_TRUE(turn->WaitForOutput("Total General servers", 10s)) << turn->Output();
    const int port = FreeTcpPort();
    auto platform = StartPlatform(port, {"--turn", "127.0.0.1:" + std::to_string(turnPort),
                                         "--turn-user", "relay", "--turn-credential", "secret"});
    // Host candidates are left out, so the only way between the two is the relay.
    const std::vector<std::string> relayOnly = {"VELANTI_RTC_ICE_POLICY=relay"};
    auto device = StartDevice(
        {"serve", "--id", kDeviceId, "--platform", Platform(port), "--duration", "30"}, relayOnly);
    ASSERT_TRUE(device->WaitForOutput("link up", 10s)) << device->Output();
    auto caller = StartDevice({"call", kDeviceId, "--platform", Platform(port), "--duration", "5"},
                              relayOnly);
    // relayOnly is given to both ends, so each must report "connected, relayed path" and the
    // summary must say path=relayed.
    EXPECT_EQ(caller->Wait(30s), 0) << caller->Output();
    device->Stop();
    const std::string callerOut = caller->Output();
    EXPECT_NE(callerOut.find("connected, relayed path"), std::string::npos) << callerOut;
    EXPECT_NE(device->Output().find("connected, relayed path"), std::string::npos)
        << device->Output();
    const std::string summary = LastLineStartingWith(callerOut, "summary ");
    EXPECT_NE(summary.find("path=relayed"), std::string::npos) << summary;
    EXPECT_GT(FieldValue(summary, "video_received_frames"), 10) << summary;
}

// A LAN pair needs no platform: the client connects straight to the service's TCP port.
TEST(EndToEnd, LanPair) {
    const int port = FreeTcpPort();
    auto service = StartDevice(
        {"lan-serve", std::to_string(port), "--text", "from the service", "--duration", "30"});
    // Gives lan-serve time to start listening before the client connects.
    std::this_thread::sleep_for(300ms);
    auto client = StartDevice({"lan-call", "127.0.0.1:" + std::to_string(port), "--text",
                               "from the client", "--duration", "6"});
    EXPECT_EQ(client->Wait(30s), 0) << client->Output();
    // The service is stopped only after the client has finished, so both summaries cover the whole
    // call.
    EXPECT_EQ(service->Stop(), 0);
    const std::string clientOut = client->Output();
    const std::string serviceOut = service->Output();
    EXPECT_NE(serviceOut.find("call request from 00000000-0000-0000-0000-000000000000"),
              std::string::npos)
        << serviceOut;
    ExpectFlowBothWays(LastLineStartingWith(clientOut, "summary "),
                       LastLineStartingWith(serviceOut, "summary "));
}

// The publisher pushes to a separate endpoint program's /whip path for 5 s, then deletes its
// session.
TEST(EndToEnd, WhipPush) {
    const int port = FreeTcpPort();
    ChildProcess endpoint({BinaryPath("tests/e2e/velanti-whip-endpoint"), std::to_string(port)},
                          kLoopbackOnly);
    ASSERT_TRUE(endpoint.WaitForOutput("listening", 10s)) << endpoint.Output();
    auto publisher = StartDevice(
        {"whip", "http://127.0.0.1:" + std::to_string(port) + "/whip", "--duration", "5"});
    EXPECT_EQ(publisher->Wait(30s), 0) << publisher->Output();
    const std::string out = publisher->Output();
    EXPECT_NE(out.find("answer applied (0)"), std::string::npos) << out;
    EXPECT_NE(out.find("WHIP session deleted"), std::string::npos) << out;
    // Only 1 s, because the publisher has already exited and the endpoint's lines should already
    // be there.
    EXPECT_TRUE(endpoint.WaitForOutput("whip-endpoint: connected", 1s)) << endpoint.Output();
    EXPECT_TRUE(endpoint.WaitForOutput("whip-endpoint: deleted", 1s)) << endpoint.Output();
    const std::string stats = LastLineStartingWith(endpoint.Output(), "whip-endpoint stats");
    // Thresholds for 5 s of pushing: more than 30 video and 50 audio frames.
    EXPECT_GT(FieldValue(stats, "video_frames"), 30) << stats;
    EXPECT_GT(FieldValue(stats, "audio_frames"), 50) << stats;
    endpoint.Stop();
}

namespace {

// Codec names exactly as the tool takes them on its command line.
struct CodecPair {
    const char* video; // as given to --video / --audio
    const char* audio;
};

// gtest finds this overload by argument-dependent lookup and prints a parameter as "h264+pcmu" in
// failure messages.
void PrintTo(const CodecPair& pair, std::ostream* out) {
    *out << pair.video << "+" << pair.audio;
}

// Every pair of codecs the tool offers, sent from its test pattern both ways.
std::vector<CodecPair> EveryCodecPair() {
    // Three video codecs by three audio codecs, 9 pairs in all.
    std::vector<CodecPair> pairs;
    for (const char* video : {"h264", "h265", "vp8"})
        for (const char* audio : {"pcmu", "pcma", "opus"})
            pairs.push_back({video, audio});
    return pairs;
}

class LanCodecs : public ::testing::TestWithParam<CodecPair> {};

} // namespace

// The same --video and --audio flags are appended to both service and client, so each end sends
// and expects the pair under test.
TEST_P(LanCodecs, TestPatternSendsTheAnnouncedCodecs) {
    const CodecPair& pair = GetParam();
    const std::vector<std::string> codecs = {"--video", pair.video, "--audio", pair.audio};
    const int port = FreeTcpPort();
    std::vector<std::string> serve = {"lan-serve", std::to_string(port), "--duration", "20"};
    serve.insert(serve.end(), codecs.begin(), codecs.end());
    auto service = StartDevice(serve);
    // The service listens right after the SDK has started (its version lines).
    ASSERT_TRUE(service->WaitForOutput("VelantiDevice v1.0", 10s)) << service->Output();
    std::this_thread::sleep_for(300ms);
    std::vector<std::string> call = {"lan-call", "127.0.0.1:" + std::to_string(port), "--duration",
                                     "4"};
    call.insert(call.end(), codecs.begin(), codecs.end());
    auto client = StartDevice(call);
    EXPECT_EQ(client->Wait(30s), 0) << client->Output();
    EXPECT_EQ(service->Stop(), 0);

    // True for pcmu and pcma, the two G.711 laws.
    const bool g711 = std::string(pair.audio) != "opus";
    // Each pair copies that program's whole output, and `who` labels the trace.
    for (const auto& [who, output] :
         {std::pair{"client", client->Output()}, std::pair{"service", service->Output()}}) {
        const std::string summary = LastLineStartingWith(output, "summary ");
        SCOPED_TRACE(std::string(who) + ": " + summary);
        EXPECT_GT(FieldValue(summary, "video_sent_frames"), 10);
        EXPECT_GT(FieldValue(summary, "audio_sent_frames"), 10);
        EXPECT_GT(FieldValue(summary, "video_received_frames"), 10);
        EXPECT_GT(FieldValue(summary, "audio_received_frames"), 10);
        // Frames are what their codec says they are: a sender that announced one codec and
        // sent another would show here.
        EXPECT_EQ(FieldValue(summary, "video_received_mismatched"), 0);
        EXPECT_EQ(FieldValue(summary, "audio_received_mismatched"), 0);
        if (g711) {
            // The 440 Hz tone at 0.3 of full scale: RMS 0.3 × 32767 / √2 ≈ 6950. G.711 codes
            // expanded with the other law come out more than twice as loud.
            const long long rms = FieldValue(summary, "audio_received_rms");
            // The bounds 5500 and 8500 sit about 21% below and 22% above the expected 6950.
            EXPECT_GT(rms, 5500);
            EXPECT_LT(rms, 8500);
        }
    }
}

// gtest names allow only letters, digits and underscores, so the generated names read "h264_pcmu"
// rather than the "+" form PrintTo uses.
INSTANTIATE_TEST_SUITE_P(EveryPair, LanCodecs, ::testing::ValuesIn(EveryCodecPair()),
                         [](const ::testing::TestParamInfo<CodecPair>& info) {
                             return std::string(info.param.video) + "_" + info.param.audio;
                         });
