// The LAN service loop against scripted clients on 127.0.0.1.
#include "link_harness.h"
#include "scripted_peer.h"
#include "transport/lan_key_proof.h"
#include "transport/websocket_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;

// RFC 6455 §1.3 example key and its accept value.
constexpr char kExampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kExampleAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string UpgradeRequest(const std::string& key = kExampleKey, const std::string& version = "13",
                           const std::string& extraLines = {}) {
    return "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
           key + "\r\nSec-WebSocket-Version: " + version + "\r\n" + extraLines + "\r\n";
}

std::string RequestWith(const std::string& extraLines) {
    return UpgradeRequest(kExampleKey, "13", extraLines);
}

std::string ProofLine(const char* key, int64_t madeSecondsAgo = 0) {
    return "Authorization: Bearer " + SignLanKeyProof(key, std::time(nullptr) - madeSecondsAgo) +
           "\r\n";
}

// Connects, sends `request` and returns the answer head (empty when none came).
std::string AnswerTo(uint16_t port, const std::string& request, PeerSocket& client) {
    client = ConnectLocal(port);
    if (!client.Send(request))
        return {};
    return client.ReadHead();
}

// Polls a condition that no hook reports (10 ms steps).
template <typename Condition> bool Eventually(Condition condition) {
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class LanService : public ::testing::Test {
protected:
    void SetUp() override {
        BindOpenSslCoreTable();
        setenv("VELANTI_LAN_BIND_ADDRESS", "127.0.0.1", 1);
        port_ = FreePort();
        service_ = LinkUnderTest::Service(port_);
    }

    // A client whose upgrade was answered with 101. A connection that lands on a listener
    // being replaced is reset; the client then tries again, as a real one would.
    PeerSocket UpgradedClient(const std::string& behindRequest = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            PeerSocket client = ConnectLocal(port_);
            if (!client.Send(UpgradeRequest() + behindRequest))
                continue;
            const std::string head = client.ReadHead();
            if (head.empty())
                continue;
            EXPECT_EQ(StatusLine(head), "HTTP/1.1 101 Switching Protocols");
            return client;
        }
        ADD_FAILURE() << "no client could upgrade";
        return PeerSocket{};
    }

    int ServiceSocket() { return service_->Link().linkSocket.load(); }

    uint16_t port_ = 0;
    std::unique_ptr<LinkUnderTest> service_;
};

TEST_F(LanService, UpgradeAnswers) {
    struct Row {
        const char* name;
        std::vector<std::string> pieces;
        const char* answer; // the whole head for a refusal, the status line otherwise
    };
    const std::string request = UpgradeRequest();
    const Row rows[] = {
        {"browser style", {request}, "HTTP/1.1 101 Switching Protocols"},
        {"request in pieces",
         {request.substr(0, 2), request.substr(2, 40), request.substr(42, request.size() - 43),
          request.substr(request.size() - 1)},
         "HTTP/1.1 101 Switching Protocols"},
        {"other version", {UpgradeRequest(kExampleKey, "8")}, "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"key over the limit",
         {UpgradeRequest(std::string(220, 'k'))},
         "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"not a GET", {"POST / HTTP/1.1\r\n"}, "HTTP/1.1 400 Bad Request\r\n\r\n"},
    };
    int upgraded = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PeerSocket client = ConnectLocal(port_);
        for (size_t i = 0; i < row.pieces.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(30ms); // lets the service read each piece alone
            ASSERT_TRUE(client.Send(row.pieces[i]));
        }
        const std::string head = client.ReadHead();
        if (StatusLine(head) == "HTTP/1.1 101 Switching Protocols") {
            ++upgraded;
            EXPECT_EQ(StatusLine(head), row.answer);
            EXPECT_EQ(HeaderValue(head, "Sec-WebSocket-Accept"), kExampleAccept);
            EXPECT_EQ(HeaderValue(head, "Upgrade"), "websocket");
            EXPECT_EQ(HeaderValue(head, "Connection"), "Upgrade");
        } else {
            EXPECT_EQ(head, row.answer);
            EXPECT_TRUE(client.WaitClosed());
        }
    }
    // Upgraded clients are reported gone once they leave; a client refused before its upgrade
    // negotiated nothing through the service (and was closed before it saw the end of stream).
    EXPECT_TRUE(service_->WaitFor([&](const LinkRecord& r) { return r.clientsGone >= upgraded; }));
    EXPECT_EQ(service_->Snapshot().clientsGone, upgraded);
}

TEST_F(LanService, FramesReachTheHookAndPingsAreAnswered) {
    // A record sent right behind the request must not be lost.
    PeerSocket client = UpgradedClient(EncodeFrame(OPCODE_BINARY, "first", true));
    client.Send(EncodeFrame(OPCODE_BINARY, std::string(200, 'm'), true) +
                EncodeFrame(OPCODE_BINARY, "unmasked", false) +
                EncodeFrame(OPCODE_PING, "abc", true));

    // RFC 6455 §5.1: a server never masks; the pong carries the ping's payload (§5.5.3).
    const std::optional<Frame> pong = client.ReadFrame();
    ASSERT_TRUE(pong.has_value());
    EXPECT_EQ(pong->opcode, OPCODE_PONG);
    EXPECT_FALSE(pong->masked);
    EXPECT_EQ(pong->payload, "abc");
    ASSERT_TRUE(service_->WaitFor([](const LinkRecord& r) { return r.messages.size() >= 3; }));
    EXPECT_EQ(service_->Snapshot().messages,
              (std::vector<std::string>{"first", std::string(200, 'm'), "unmasked"}));

    // Other threads send on the published client connection.
    ASSERT_GE(ServiceSocket(), 0);
    ASSERT_GT(WriteFrame(ServiceSocket(), OPCODE_BINARY, 0, "rec", 3), 0);
    const std::optional<Frame> sent = client.ReadFrame();
    ASSERT_TRUE(sent.has_value());
    EXPECT_FALSE(sent->masked);
    EXPECT_EQ(sent->payload, "rec");

    EXPECT_TRUE(service_->WaitFor([](const LinkRecord& r) { return r.idles >= 1; }));
}

TEST_F(LanService, NothingReachesAClientBeforeItsUpgradeAnswer) {
    // A sender that writes on the published connection whenever there is one, as offers and
    // answers from core-library threads do.
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending) {
            WriteFrameOnSlot(service_->Link().linkSocket, OPCODE_BINARY, 0, "early", 5);
            std::this_thread::sleep_for(1ms);
        }
    });
    PeerSocket client = ConnectLocal(port_);
    std::this_thread::sleep_for(200ms); // connected, request not yet sent
    ASSERT_TRUE(client.Send(UpgradeRequest()));
    const std::string head = client.ReadHead();
    // Frames follow the answer, whole.
    const std::optional<Frame> frame = client.ReadFrame();
    sending = false;
    sender.join();
    EXPECT_EQ(head.substr(0, 13), "HTTP/1.1 101 ");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->payload, "early");
}

TEST_F(LanService, SecondClientReplacesTheFirst) {
    PeerSocket first = UpgradedClient();
    PeerSocket second = UpgradedClient();
    EXPECT_TRUE(first.WaitClosed());
    second.Send(EncodeFrame(OPCODE_BINARY, "second", true));
    ASSERT_TRUE(service_->WaitFor([](const LinkRecord& r) { return !r.messages.empty(); }));
    EXPECT_EQ(service_->Snapshot().messages, std::vector<std::string>{"second"});
    // The replaced client is gone, the newcomer is not.
    EXPECT_EQ(service_->Snapshot().clientsGone, 1);
}

TEST_F(LanService, ConnectionsStillUpgradingLeaveTheClientAlone) {
    PeerSocket client = UpgradedClient();
    ASSERT_TRUE(Eventually([&] { return ServiceSocket() >= 0; }));
    const int published = ServiceSocket();

    // More bare connections than the service keeps waiting, a request that never ends, a
    // browser page's request and one that is no upgrade.
    std::vector<PeerSocket> bare;
    for (int i = 0; i < 12; ++i)
        bare.push_back(ConnectLocal(port_));
    PeerSocket slow = ConnectLocal(port_);
    ASSERT_TRUE(slow.Send(UpgradeRequest().substr(0, 40)));
    PeerSocket refused;
    EXPECT_EQ(AnswerTo(port_, RequestWith("Origin: http://page.test\r\n"), refused),
              "HTTP/1.1 403 Forbidden\r\n\r\n");
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(AnswerTo(port_, "PUT / HTTP/1.1\r\n\r\n", refused),
              "HTTP/1.1 400 Bad Request\r\n\r\n");

    // The client is still the one senders reach and whose frames arrive.
    EXPECT_EQ(ServiceSocket(), published);
    ASSERT_GT(WriteFrame(ServiceSocket(), OPCODE_BINARY, 0, "to the client", 13), 0);
    const std::optional<Frame> frame = client.ReadFrame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->payload, "to the client");
    client.Send(EncodeFrame(OPCODE_BINARY, "still here", true));
    EXPECT_TRUE(service_->WaitFor([](const LinkRecord& r) {
        return !r.messages.empty() && r.messages.back() == "still here";
    }));
    // The waiting connections are bounded in number and in time: the oldest made room for the
    // newer ones, and the request that never ended is given up.
    EXPECT_TRUE(bare.front().WaitClosed());
    EXPECT_TRUE(slow.WaitClosed(8s));
    EXPECT_EQ(service_->Snapshot().clientsGone, 0);
    EXPECT_EQ(ServiceSocket(), published);
}

TEST_F(LanService, KeyedServiceUpgradesOnlyAProofOfItsKey) {
    const char* key = "the service's LAN key, 32 bytes!";
    const uint16_t port = FreePort();
    auto keyed = LinkUnderTest::Service(port, key);
    PeerSocket client;
    ASSERT_EQ(StatusLine(AnswerTo(port, RequestWith(ProofLine(key)), client)),
              "HTTP/1.1 101 Switching Protocols");
    ASSERT_TRUE(Eventually([&] { return keyed->Link().linkSocket.load() >= 0; }));
    const int published = keyed->Link().linkSocket.load();

    const std::string bare401 =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"velanti\"\r\n\r\n";
    const std::string invalid401 = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer "
                                   "realm=\"velanti\", error=\"invalid_token\"\r\n\r\n";
    struct Row {
        const char* name;
        std::string request;
        std::string answer;
    };
    const Row rows[] = {
        {"no proof", RequestWith(""), bare401},
        {"proof of another key", RequestWith(ProofLine("another key")), invalid401},
        {"expired proof", RequestWith(ProofLine(key, 120)), invalid401},
        {"browser page with a proof", RequestWith("Origin: http://page.test\r\n" + ProofLine(key)),
         "HTTP/1.1 403 Forbidden\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PeerSocket refused;
        EXPECT_EQ(AnswerTo(port, row.request, refused), row.answer);
        EXPECT_TRUE(refused.WaitClosed());
    }
    // None of them took the client's place.
    client.Send(EncodeFrame(OPCODE_BINARY, "kept", true));
    EXPECT_TRUE(keyed->WaitFor([](const LinkRecord& r) { return !r.messages.empty(); }));
    EXPECT_EQ(keyed->Link().linkSocket.load(), published);
    EXPECT_EQ(keyed->Snapshot().clientsGone, 0);

    // A newcomer with a proof does, as any complete upgrade would.
    PeerSocket newcomer;
    EXPECT_EQ(StatusLine(AnswerTo(port, RequestWith(ProofLine(key)), newcomer)),
              "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(keyed->WaitFor([](const LinkRecord& r) { return r.clientsGone == 1; }));
}

TEST_F(LanService, ServesTheNextClientAfterOneEnds) {
    struct Row {
        const char* name;
        std::string sent;  // what the client sends before it is dropped
        int messageAnswer; // the message hook's result
        bool clientCloses; // the client itself ends the connection
    };
    const Row rows[] = {
        {"close frame", EncodeFrame(OPCODE_CLOSE, "", true), 0, false},
        {"payload refused by the hook", EncodeFrame(OPCODE_BINARY, "no", true), 1, false},
        {"64-bit length", std::string("\x82\x7f\0\0\0\0\0\0\0\x01x", 11), 0, false},
        {"client closes", {}, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service_->messageAnswer = row.messageAnswer;
        PeerSocket client = UpgradedClient();
        const int goneBefore = service_->Snapshot().clientsGone;
        if (row.clientCloses) {
            client.Close();
        } else {
            client.Send(row.sent);
            EXPECT_TRUE(client.WaitClosed());
        }
        // Senders see the connection withdrawn, and the instance hears that the client left,
        // once.
        EXPECT_TRUE(Eventually([&] { return ServiceSocket() == -1; }));
        EXPECT_TRUE(service_->WaitFor(
            [&](const LinkRecord& r) { return r.clientsGone == goneBefore + 1; }));
        service_->messageAnswer = 0;
        PeerSocket next = UpgradedClient();
        next.Send(EncodeFrame(OPCODE_BINARY, row.name, true));
        EXPECT_TRUE(service_->WaitFor([&](const LinkRecord& r) {
            return !r.messages.empty() && r.messages.back() == row.name;
        }));
    }
}

TEST_F(LanService, StopEndsTheServiceWhateverItWaitsFor) {
    struct Row {
        const char* name;
        bool connect;
        bool upgrade;
    };
    const Row rows[] = {
        {"listening", false, false},
        {"request head awaited", true, false},
        {"upgraded client", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (service_ == nullptr) {
            port_ = FreePort();
            service_ = LinkUnderTest::Service(port_);
        }
        PeerSocket client;
        if (row.upgrade) {
            client = UpgradedClient();
            ASSERT_TRUE(Eventually([&] { return ServiceSocket() >= 0; }));
        } else if (row.connect) {
            client = ConnectLocal(port_);
        }
        service_->Stop();
        // Gone: the client's connection is closed and nothing listens any more.
        if (row.connect) {
            EXPECT_TRUE(client.WaitClosed());
        }
        EXPECT_FALSE(ConnectLocal(port_, 300ms).Valid());
        // The instance's teardown releases its peers itself, without events.
        EXPECT_EQ(service_->Snapshot().clientsGone, 0);
        service_.reset();
    }
}

} // namespace
} // namespace velanti::test
