// How frames leave the SDK's link sockets: each one in a single write, without the Nagle delay,
// so a far end reads every frame whole in one read the moment it is written.
#include "link_harness.h"
#include "scripted_peer.h"
#include "transport/websocket_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;

enum class End { ClientLink, LanService };
enum class Trigger { RecordFromAnotherThread, PongForAPing };

struct DeliveryCase {
    const char* name;
    End end;
    Trigger trigger;
    size_t payloadSize;
};

const DeliveryCase kCases[] = {
    {"client record, 7-bit length", End::ClientLink, Trigger::RecordFromAnotherThread, 40},
    {"client record, 16-bit length", End::ClientLink, Trigger::RecordFromAnotherThread, 900},
    {"client pong", End::ClientLink, Trigger::PongForAPing, 4},
    {"service record, 7-bit length", End::LanService, Trigger::RecordFromAnotherThread, 40},
    {"service record, 16-bit length", End::LanService, Trigger::RecordFromAnotherThread, 900},
    {"service pong", End::LanService, Trigger::PongForAPing, 4},
};

// One upgraded connection of a link under test and the test's end of it.
struct Connected {
    std::unique_ptr<ScriptedServer> server; // the far end of a client link
    std::unique_ptr<LinkUnderTest> link;
    PeerSocket peer;
};

Connected Connect(End end) {
    Connected c;
    if (end == End::ClientLink) {
        c.server = std::make_unique<ScriptedServer>();
        c.link = LinkUnderTest::Client("127.0.0.1", c.server->Port());
        c.peer = c.server->AcceptUpgraded();
        c.link->WaitFor([](const LinkRecord& r) { return r.states.size() >= 2; });
        return c;
    }
    setenv("VELANTI_LAN_BIND_ADDRESS", "127.0.0.1", 1);
    const uint16_t port = FreePort();
    c.link = LinkUnderTest::Service(port);
    c.peer = ConnectLocal(port);
    c.peer.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    if (c.peer.ReadHead().rfind("HTTP/1.1 101 ", 0) != 0)
        c.peer.Close();
    return c;
}

class FrameDelivery : public ::testing::TestWithParam<DeliveryCase> {
protected:
    void SetUp() override { BindOpenSslCoreTable(); }
};

void PrintTo(const DeliveryCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(FrameDelivery, EveryFrameArrivesInOneSegmentAndOneRead) {
    const DeliveryCase& row = GetParam();
    Connected c = Connect(row.end);
    ASSERT_TRUE(c.peer.Valid());
    SignalLink& link = c.link->Link();
    // The service publishes the connection just after its answer went out.
    const Clock::time_point deadline = Clock::now() + kPatience;
    while (link.linkSocket.load() < 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const int socket = link.linkSocket.load();
    ASSERT_GE(socket, 0);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_EQ(noDelay, 1) << "the link's socket waits for acknowledgements (Nagle)";

    const std::string payload(row.payloadSize, 'p');
    // Several frames in turn: each must be whole in its own segment, not just the first.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const uint32_t before = c.peer.DataSegmentsIn();
        if (row.trigger == Trigger::RecordFromAnotherThread) {
            const int mask = row.end == End::ClientLink ? 1 : 0;
            ASSERT_GT(WriteFrameOnSlot(link.linkSocket, OPCODE_BINARY, mask, payload.data(),
                                       static_cast<int64_t>(payload.size())),
                      0);
        } else {
            ASSERT_TRUE(c.peer.Send(EncodeFrame(OPCODE_PING, payload, row.end == End::LanService)));
        }
        int reads = 0;
        const std::optional<Frame> frame = c.peer.ReadFrame(kPatience, &reads);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->payload, payload);
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(c.peer.DataSegmentsIn() - before, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, FrameDelivery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
} // namespace velanti::test
