// WHIP publishing from velanti-device against the test endpoint as ingest servers behave: a
// Bearer token on every request, a 307 redirect of the offer, STUN/TURN servers announced in Link
// lines, one session per "201 Created" ended by DELETE of its Location.
#include "child_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

// Passed to the endpoint and to every publisher, so both run with the same local-address setting
// of 127.0.0.1.
const std::vector<std::string> kLoopbackOnly = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1"};
// Given to the endpoint and publisher; the tests check that neither process ever prints it.
constexpr char kToken[] = "wh1p-T0ken-never-printed";

// The endpoint must print "listening" within ten seconds; EXPECT rather than ASSERT so a failed
// start shows its output while the process is still returned.
std::unique_ptr<ChildProcess> StartEndpoint(int port, std::vector<std::string> options) {
    std::vector<std::string> argv = {BinaryPath("tests/e2e/velanti-whip-endpoint"),
                                     std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    auto endpoint = std::make_unique<ChildProcess>(argv, kLoopbackOnly);
    EXPECT_TRUE(endpoint->WaitForOutput("listening", 10s)) << endpoint->Output();
    return endpoint;
}

// The publisher posts to /whip, not /whip/ingest, so with --redirect the endpoint's 307 is what
// brings it to the ingest path; the caller's environment is extended with the loopback setting.
std::unique_ptr<ChildProcess> StartPublisher(int endpointPort, std::vector<std::string> options,
                                             std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {BinaryPath("tools/device/velanti-device"), "whip",
                                     "http://127.0.0.1:" + std::to_string(endpointPort) + "/whip"};
    argv.insert(argv.end(), options.begin(), options.end());
    env.insert(env.end(), kLoopbackOnly.begin(), kLoopbackOnly.end());
    return std::make_unique<ChildProcess>(argv, env);
}

} // namespace

// The publisher may gather only relayed candidates, so it connects only if it used the TURN
// server the endpoint announced.
TEST(WhipPublish, AuthorizedRedirectedAndRelayedThroughTheAnnouncedTurnServer) {
    const int turnPort = FreeUdpPort();
    // Rounding down to a multiple of 100, for example 41237 to 41200, gives the TURN server the
    // relay range 41200 to 41299.
    const int relayBase = FreeUdpPort() / 100 * 100;
    ChildProcess turn({"/usr/bin/turnserver", "-n", "--listening-ip=127.0.0.1",
                       "--relay-ip=127.0.0.1", "--listening-port=" + std::to_string(turnPort),
                       "--min-port=" + std::to_string(relayBase),
                       "--max-port=" + std::to_string(relayBase + 99), "--lt-cred-mech",
                       "--user=relay:secret", "--realm=velanti.test", "--no-tls", "--no-dtls",
                       "--no-cli", "--allow-loopback-peers", "--log-file=stdout", "--simple-log",
                       "--pidfile=/tmp/velanti-whip-turn-" + std::to_string(turnPort) + ".pid"});
    // The endpoint announces this server, so it must be up before the publisher asks for it.
    ASSERT_TRUE(turn.WaitForOutput("Total General servers", 10s)) << turn.Output();
    const int port = FreeTcpPort();
    auto endpoint =
        StartEndpoint(port, {"--token", kToken, "--redirect", "--ice-server",
                             "turn:127.0.0.1:" + std::to_string(turnPort) + "?transport=udp",
                             "--ice-user", "relay", "--ice-credential", "secret"});
    // The relay-only policy leaves the publisher no path but the announced TURN server; it
    // publishes for six seconds.
    auto publisher = StartPublisher(port, {"--token", kToken, "--duration", "6"},
                                    {"VELANTI_RTC_ICE_POLICY=relay"});
    EXPECT_EQ(publisher->Wait(40s), 0) << publisher->Output();
    const std::string out = publisher->Output();
    // The publisher's OPTIONS query got the endpoint's 204 with the TURN URL from its Link line.
    EXPECT_NE(out.find("ICE servers query: done (status 204), ICE servers turn:127.0.0.1:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("answer applied (0)"), std::string::npos) << out;
    EXPECT_NE(out.find("connected, relayed path"), std::string::npos) << out;
    EXPECT_NE(out.find("WHIP session deleted"), std::string::npos) << out;

    EXPECT_TRUE(endpoint->WaitForOutput("whip-endpoint: deleted", 5s)) << endpoint->Output();
    const std::string served = endpoint->Output();
    // Exactly one redirect: the first POST to /whip, with no other request redirected.
    EXPECT_EQ(CountOccurrences(served, "whip-endpoint: redirected"), 1) << served;
    // No refusal of any method: the token went with every request, the DELETE included.
    EXPECT_EQ(CountOccurrences(served, "refused"), 0) << served;
    EXPECT_NE(served.find("whip-endpoint: connected"), std::string::npos) << served;
    // The session the publisher made is the one it ended: none is left.
    EXPECT_TRUE(endpoint->WaitForOutput("sessions=0 deletes=1", 5s)) << endpoint->Output();
    const std::string stats = LastLineStartingWith(endpoint->Output(), "whip-endpoint stats");
    // More than 30 video frames over six seconds of publishing.
    EXPECT_GT(FieldValue(stats, "video_frames"), 30) << stats;
    // Neither output may contain the Bearer token or the TURN password.
    for (const std::string* output : {&out, &served})
        EXPECT_EQ(output->find(kToken), std::string::npos) << "the token was printed";
    for (const std::string* output : {&out, &served})
        EXPECT_EQ(output->find("secret"), std::string::npos) << "a TURN credential was printed";
    endpoint->Stop();
}

// Each case gets its own endpoint on a fresh port, requiring the token the publisher lacks or gets
// wrong.
TEST(WhipPublish, AMissingOrWrongTokenIsRefusedAndNoAnswerIsApplied) {
    struct Case {
        const char* name;
        std::vector<std::string> tokenOptions;
    };
    const Case cases[] = {
        {"wrong token", {"--token", "not-the-token"}},
        {"no token", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = FreeTcpPort();
        auto endpoint = StartEndpoint(port, {"--token", kToken});
        std::vector<std::string> options = c.tokenOptions;
        // Three seconds of publishing is appended after the token options, which are empty for the
        // no-token case.
        options.insert(options.end(), {"--duration", "3"});
        auto publisher = StartPublisher(port, options);
        // The publisher still exits 0 after the refusal.
        EXPECT_EQ(publisher->Wait(30s), 0) << publisher->Output();
        const std::string out = publisher->Output();
        EXPECT_NE(out.find("offer: refused (status 401)"), std::string::npos) << out;
        // No answer was applied and no connection made.
        EXPECT_EQ(out.find("answer applied"), std::string::npos) << out;
        EXPECT_EQ(out.find("connected"), std::string::npos) << out;
        EXPECT_EQ(out.find("not-the-token"), std::string::npos) << out;
        const std::string served = endpoint->Output();
        EXPECT_NE(served.find("refused POST 401"), std::string::npos) << served;
        // The endpoint never created a session.
        EXPECT_EQ(served.find("sessions open"), std::string::npos) << served;
        EXPECT_EQ(served.find(kToken), std::string::npos) << served;
        endpoint->Stop();
    }
}
