// The client link loop against scripted far ends on 127.0.0.1.
#include "link_harness.h"
#include "scripted_peer.h"
#include "transport/lan_key_proof.h"
#include "transport/websocket_writer.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <ctime>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;

// A label longer than 63 characters is refused by the resolver before any query is built
// (RFC 1035 §2.3.4), and the reserved TLD (RFC 2606) could never resolve anyway.
const std::string kUnresolvableHost = std::string(70, 'a') + ".invalid";

bool ResolvesLocallyToFailure(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const Clock::time_point start = Clock::now();
    const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found != nullptr)
        freeaddrinfo(found);
    return error != 0 && Clock::now() - start < 200ms;
}

// Plays the far end of one case on its own thread. Every script ends by waiting for the link
// to close its connection, so the far end never ends a case by itself unless it means to.
using Script = void (*)(ScriptedServer& server);

// Runs the script, if any, beside the loop and joins it when the case ends.
class FarEnd {
public:
    FarEnd(Script script, ScriptedServer& server) {
        if (script != nullptr)
            thread_ = std::thread(script, std::ref(server));
    }
    ~FarEnd() {
        if (thread_.joinable())
            thread_.join();
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

private:
    std::thread thread_;
};

struct StateCase {
    const char* name;
    Script script;             // null: nothing listens on the port
    std::vector<int> expected; // the complete sequence before the loop is stopped
};

const StateCase kStateCases[] = {
    {"refused connection", nullptr, {2, 4}},
    {"refused upgrade",
     [](ScriptedServer& server) {
         PeerSocket peer = server.Accept();
         peer.ReadHead();
         peer.Send("HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: x\r\n\r\n");
         peer.WaitClosed();
     },
     {2, 5}},
    {"credentials refused",
     [](ScriptedServer& server) {
         PeerSocket peer = server.Accept();
         peer.ReadHead();
         peer.Send(
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"velanti\"\r\n\r\n");
         peer.WaitClosed();
     },
     {2, DEVICE_EVENT_ACCESS_DENIED, 5}},
    {"forbidden is no credential refusal",
     [](ScriptedServer& server) {
         PeerSocket peer = server.Accept();
         peer.ReadHead();
         peer.Send("HTTP/1.1 403 Forbidden\r\n\r\n");
         peer.WaitClosed();
     },
     {2, 5}},
    {"connection ends before the answer",
     [](ScriptedServer& server) {
         PeerSocket peer = server.Accept();
         peer.ReadHead();
         peer.Send("HTTP/1.1 101 Switching");
     },
     {2, 5}},
    {"answer in pieces",
     [](ScriptedServer& server) {
         PeerSocket peer = server.Accept();
         peer.ReadHead();
         peer.Send("HTTP/1.1 101 Switching Protocols\r\nUpgr");
         std::this_thread::sleep_for(50ms);
         peer.Send("ade: websocket\r\nSec-WebSocket-Accept: any\r\n\r");
         std::this_thread::sleep_for(50ms);
         peer.Send("\n");
         peer.WaitClosed();
     },
     {2, 3}},
    {"close frame after upgrade",
     [](ScriptedServer& server) {
         PeerSocket peer = server.AcceptUpgraded();
         peer.Send(EncodeFrame(OPCODE_CLOSE, "", false));
         peer.WaitClosed();
     },
     {2, 3, 5}},
    {"far end closing reconnects without a report",
     [](ScriptedServer& server) {
         server.AcceptUpgraded().Close();
         // The second attempt connects and then waits for an answer until stopped.
         PeerSocket again = server.Accept();
         again.ReadHead();
         again.WaitClosed();
     },
     {2, 3, 2}},
};

TEST(LinkClient, StateSequences) {
    for (const StateCase& row : kStateCases) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        RefusingPort refusing;
        auto link =
            LinkUnderTest::Client("127.0.0.1", row.script ? server.Port() : refusing.Port());
        FarEnd farEnd(row.script, server);
        EXPECT_TRUE(link->WaitFor(
            [&](const LinkRecord& r) { return r.states.size() >= row.expected.size(); }));
        link->Stop();
        EXPECT_EQ(link->Snapshot().states, row.expected);
    }
}

TEST(LinkClient, UnresolvableHostReportsResolveFailure) {
    if (!ResolvesLocallyToFailure(kUnresolvableHost))
        GTEST_SKIP() << "the resolver would not refuse the name locally";
    auto link = LinkUnderTest::Client(kUnresolvableHost.c_str(), 9);
    EXPECT_TRUE(link->WaitFor([](const LinkRecord& r) { return !r.states.empty(); }));
    link->Stop();
    EXPECT_EQ(link->Snapshot().states, std::vector<int>{1});
}

// A secure link that meets a far end speaking plain WebSocket: its first bytes are a TLS
// handshake, never the upgrade request in clear, and the failed handshake reports 4.
TEST(LinkClient, SecureLinkToAPlainFarEndReportsConnectFailed) {
    ScriptedServer server;
    auto link = LinkUnderTest::Client("127.0.0.1", server.Port(), 1);
    PeerSocket peer = server.Accept();
    const std::string hello = peer.ReadBytes();
    ASSERT_GE(hello.size(), 3u);
    EXPECT_EQ(static_cast<uint8_t>(hello[0]), 0x16) << "not a TLS handshake record";
    EXPECT_EQ(static_cast<uint8_t>(hello[1]), 0x03);
    EXPECT_EQ(hello.find("GET "), std::string::npos);
    peer.Send("HTTP/1.1 400 Bad Request\r\n\r\n");
    EXPECT_TRUE(link->WaitFor([](const LinkRecord& r) { return r.states.size() >= 2; }));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(link->Link().linkSocket.load(), -1);
    link->Stop();
    EXPECT_EQ(link->Snapshot().states, (std::vector<int>{2, 4}));
}

TEST(LinkClient, UpgradeRequest) {
    ScriptedServer server;
    auto link = LinkUnderTest::Client("127.0.0.1", server.Port());
    PeerSocket peer = server.Accept();
    const std::string head = peer.ReadHead();
    EXPECT_EQ(StatusLine(head), "GET / HTTP/1.1");
    EXPECT_EQ(HeaderValue(head, "Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(HeaderValue(head, "Connection"), "Upgrade");
    EXPECT_EQ(HeaderValue(head, "Upgrade"), "websocket");
    EXPECT_EQ(HeaderValue(head, "Sec-WebSocket-Key").size(), 24u);
    EXPECT_EQ(HeaderValue(head, "Sec-WebSocket-Version"), "13");
    // Senders must not see the connection before it is upgraded.
    EXPECT_EQ(link->Link().linkSocket.load(), -1);
}

TEST(LinkClient, UpgradeRequestCarriesTheCredential) {
    const std::string longestToken(VELANTI_MAX_ACCESS_TOKEN, 't');
    const char* lanKey = "a LAN key of thirty-two bytes...";
    struct Row {
        const char* name;
        const char* accessToken;
        const char* lanKey;
    };
    const Row rows[] = {
        {"none", nullptr, nullptr},
        {"access token", "header.claims.signature", nullptr},
        {"longest access token", longestToken.c_str(), nullptr},
        {"LAN key proof instead of the key", nullptr, lanKey},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        auto link =
            LinkUnderTest::Client("127.0.0.1", server.Port(), 0, row.accessToken, row.lanKey);
        PeerSocket peer = server.Accept();
        const std::string head = peer.ReadHead();
        ASSERT_FALSE(head.empty());
        const std::string credentials = HeaderValue(head, "Authorization");
        if (row.accessToken != nullptr) {
            EXPECT_EQ(credentials, std::string("Bearer ") + row.accessToken);
        } else if (row.lanKey != nullptr) {
            ASSERT_EQ(credentials.rfind("Bearer ", 0), 0u);
            const std::string proof = credentials.substr(7);
            EXPECT_EQ(head.find(lanKey), std::string::npos) << "the key itself never goes out";
            EXPECT_EQ(CheckLanKeyProof(proof, lanKey, std::time(nullptr)), LanProofCheck::Valid);
            EXPECT_EQ(CheckLanKeyProof(proof, "another key", std::time(nullptr)),
                      LanProofCheck::NotVerified);
        } else {
            EXPECT_EQ(credentials, "");
            EXPECT_EQ(head.find("Authorization"), std::string::npos);
        }
    }
}

TEST(LinkClient, FramesPingsAndSenders) {
    ScriptedServer server;
    auto link = LinkUnderTest::Client("127.0.0.1", server.Port());
    // A record sent right behind the answer must not be lost.
    PeerSocket peer = server.AcceptUpgraded(EncodeFrame(OPCODE_BINARY, "first", false));
    ASSERT_TRUE(peer.Valid());
    peer.Send(EncodeFrame(OPCODE_BINARY, std::string(300, 'x'), false) +
              EncodeFrame(OPCODE_PING, "abc", false));

    // RFC 6455 §5.5.3: the pong carries the ping's payload; a client masks what it sends.
    const std::optional<Frame> pong = peer.ReadFrame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->opcode, OPCODE_PONG);
    EXPECT_TRUE(pong->masked);
    EXPECT_EQ(pong->payload, "abc");
    ASSERT_TRUE(link->WaitFor([](const LinkRecord& r) { return r.messages.size() >= 2; }));
    const LinkRecord record = link->Snapshot();
    EXPECT_EQ(record.messages[0], "first");
    EXPECT_EQ(record.messages[1], std::string(300, 'x'));

    // Other threads send on the published connection.
    const int socket = link->Link().linkSocket.load();
    ASSERT_GE(socket, 0);
    ASSERT_GT(WriteFrame(socket, OPCODE_BINARY, 1, "rec", 3), 0);
    const std::optional<Frame> sent = peer.ReadFrame();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->payload, "rec");

    // A payload the message hook refuses drops the connection without a report.
    link->messageAnswer = 1;
    peer.Send(EncodeFrame(OPCODE_BINARY, "refused", false));
    EXPECT_TRUE(peer.WaitClosed());
    link->Stop();
    EXPECT_EQ(link->Snapshot().states, (std::vector<int>{2, 3}));
}

TEST(LinkClient, FrameThatStallsHalfWayEndsTheConnection) {
    ScriptedServer server;
    auto link = LinkUnderTest::Client("127.0.0.1", server.Port());
    PeerSocket peer = server.AcceptUpgraded();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(link->WaitFor([](const LinkRecord& r) { return r.states.size() >= 2; }));
    // A far end that reads nothing: with small buffers a large frame fills them and stalls.
    const int socket = link->Link().linkSocket.load();
    ASSERT_GE(socket, 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(peer.SetReceiveBuffer(small), true);

    // The frame is taken at once; what the buffers do not hold waits in the connection's queue,
    // which makes no progress while the far end reads nothing.
    const std::string record(512 << 10, 'r');
    EXPECT_EQ(WriteFrameOnSlot(link->Link().linkSocket, OPCODE_BINARY, 1, record.data(),
                               static_cast<int64_t>(record.size())),
              static_cast<int>(record.size()) + 14);
    // After 5 s without progress the link gives the connection up and connects again (after its
    // 3 s pause). The far end then gets the start of the frame and the end of the connection,
    // never more frames behind a truncated one. It reads nothing before: reading would unstall it.
    // By then the sender's retransmissions into the full buffer have backed off to seconds apart.
    EXPECT_TRUE(link->WaitFor([](const LinkRecord& r) { return r.states.size() >= 3; }, 15s));
    EXPECT_TRUE(peer.WaitClosed(15s));
    EXPECT_EQ(link->Snapshot().states, (std::vector<int>{2, 3, 2}));
}

TEST(LinkClient, TicksUntilRegisteredAndIdlesWhenQuiet) {
    // Two links side by side: one stays unregistered, the other registers on its first tick.
    ScriptedServer server;
    ScriptedServer otherServer;
    auto unregistered = LinkUnderTest::Client("127.0.0.1", server.Port());
    auto registering = LinkUnderTest::Client("127.0.0.1", otherServer.Port());
    registering->registerOnTick = true;
    PeerSocket peer = server.AcceptUpgraded();
    PeerSocket otherPeer = otherServer.AcceptUpgraded();

    ASSERT_TRUE(unregistered->WaitFor([](const LinkRecord& r) { return r.ticks.size() >= 2; }, 9s));
    const LinkRecord record = unregistered->Snapshot();
    ASSERT_EQ(record.states, (std::vector<int>{2, 3}));
    EXPECT_LT(record.ticks[0] - record.stateTimes[1], 500ms) << "first tick right after LINK_UP";
    const auto interval = record.ticks[1] - record.ticks[0];
    EXPECT_GT(interval, 5s);
    EXPECT_LT(interval, 7500ms);
    EXPECT_GE(record.idles, 4);

    // Wait until the registered link would have ticked a second time.
    const LinkRecord registered = registering->Snapshot();
    ASSERT_EQ(registered.ticks.size(), 1u);
    std::this_thread::sleep_until(registered.ticks[0] + 7500ms);
    EXPECT_EQ(registering->Snapshot().ticks.size(), 1u);
}

TEST(LinkClient, StopIsPrompt) {
    enum class FarKind { Refusing, Scripted, FullBacklog };
    struct Row {
        const char* name;
        FarKind kind;
        Script script;
        std::vector<int> statesAtStop;
    };
    const Row rows[] = {
        {"in the reconnect pause", FarKind::Refusing, nullptr, {2, 4}},
        {"connecting", FarKind::FullBacklog, nullptr, {2}},
        {"waiting for the upgrade answer",
         FarKind::Scripted,
         [](ScriptedServer& server) {
             PeerSocket peer = server.Accept();
             peer.ReadHead();
             peer.WaitClosed();
         },
         {2}},
        {"on an open link",
         FarKind::Scripted,
         [](ScriptedServer& server) { server.AcceptUpgraded().WaitClosed(); },
         {2, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        RefusingPort refusing;
        FullBacklogPort fullBacklog;
        const uint16_t port = row.kind == FarKind::Scripted   ? server.Port()
                              : row.kind == FarKind::Refusing ? refusing.Port()
                                                              : fullBacklog.Port();
        auto link = LinkUnderTest::Client("127.0.0.1", port);
        FarEnd farEnd(row.script, server);
        ASSERT_TRUE(link->WaitFor(
            [&](const LinkRecord& r) { return r.states.size() >= row.statesAtStop.size(); }));
        std::this_thread::sleep_for(200ms); // well inside the wait the loop is now in
        const Clock::time_point start = Clock::now();
        link->Stop();
        EXPECT_LT(Clock::now() - start, 1500ms);
        // Nothing else happened meanwhile: the stop ended the wait it was meant to test.
        EXPECT_EQ(link->Snapshot().states, row.statesAtStop);
    }
}

} // namespace
} // namespace velanti::test
