// A client link whose far end stops reading, plain and over TLS, on 127.0.0.1. Senders hand
// their frames over and return at once, however long the far end stalls; the frames wait in the
// connection's outgoing queue (up to its bound, beyond which a send fails whole) and arrive
// intact and in order once the far end reads again. A queue that makes no progress for 5 s gets
// its connection given up, and the link connects again.
#include "hostile_server.h"
#include "link_harness.h"
#include "transport/outgoing_queue.h"
#include "transport/secure_channel.h"
#include "transport/websocket_writer.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr int kConnecting = DEVICE_EVENT_LINK_CONNECTING;
constexpr int kUp = DEVICE_EVENT_LINK_UP;

// Small buffers at both ends, so that the queue, not the system, holds most of what is sent.
constexpr int kSmallBuffer = 4096;
constexpr size_t kPayloadSize = 16 << 10;
// A masked frame of kPayloadSize bytes: 2 bytes, a 16-bit length and the masking key.
constexpr size_t kFrameSize = 2 + 2 + 4 + kPayloadSize;
// A call that returns in this time did not wait for the far end (the old writer waited 5 s).
constexpr milliseconds kPromptly{2000};

struct QueueCase {
    const char* name;
    bool tls;
};

const QueueCase kCases[] = {{"plain", false}, {"TLS", true}};

// Frame `index`: its number in the first four bytes, then a byte derived from it.
std::string Payload(uint32_t index) {
    std::string payload(kPayloadSize, static_cast<char>('a' + index % 26));
    std::memcpy(payload.data(), &index, sizeof index);
    return payload;
}

// Reads the next masked binary frame of kPayloadSize bytes and returns its payload.
std::optional<std::string> ReadFrame(HostileServer& server) {
    std::string head;
    if (!server.ReadPlain(8, head, 10s))
        return std::nullopt;
    if (static_cast<uint8_t>(head[0]) != 0x82 || static_cast<uint8_t>(head[1]) != (0x80 | 126) ||
        ((static_cast<uint8_t>(head[2]) << 8) | static_cast<uint8_t>(head[3])) != kPayloadSize)
        return std::nullopt;
    std::string payload;
    if (!server.ReadPlain(kPayloadSize, payload, 10s))
        return std::nullopt;
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload[i] ^ head[4 + i % 4]);
    return payload;
}

// A client link connected to a far end that has answered its upgrade and now reads nothing.
class StalledLink {
public:
    StalledLink(const QueueCase& row, const LoopbackCertificate& certificate)
        : server_(row.tls ? &certificate : nullptr) {
        if (server_.Port() == 0 || !server_.LimitReceiveBuffer(kSmallBuffer))
            return;
        std::thread farEnd([&] { upgraded_ = Upgrade(); });
        link_ = LinkUnderTest::Client("127.0.0.1", server_.Port(), row.tls ? 1 : 0);
        farEnd.join();
        const bool up = link_->WaitFor([](const LinkRecord& r) {
            return r.states == std::vector<int>{kConnecting, kUp};
        });
        const int socket = link_->Link().linkSocket.load();
        ready_ = upgraded_ && up && socket >= 0 &&
                 setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer) == 0;
    }

    bool Ready() const { return ready_; }
    HostileServer& Server() { return server_; }
    LinkUnderTest& Link() { return *link_; }

    // Sends frame `index` as the link's senders do; the result and how long the call took.
    int Send(uint32_t index, milliseconds& took) {
        const std::string payload = Payload(index);
        const Clock::time_point start = Clock::now();
        const int result = WriteFrameOnSlot(link_->Link().linkSocket, OPCODE_BINARY, 1,
                                            payload.data(), static_cast<int64_t>(payload.size()));
        took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        return result;
    }

    bool Upgrade() {
        return server_.Accept(kAcceptPatience) && server_.Handshake() && server_.ReadRequest() &&
               server_.SendRaw(server_.Wire(PaddedUpgradeAnswer(0)));
    }

private:
    HostileServer server_;
    std::unique_ptr<LinkUnderTest> link_;
    bool upgraded_ = false;
    bool ready_ = false;
};

class OutgoingQueue : public ::testing::TestWithParam<QueueCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificate_.Valid());
        setenv(kCaFileVariable, certificate_.Path().c_str(), 1);
    }
    void TearDown() override { unsetenv(kCaFileVariable); }

    LoopbackCertificate certificate_;
};

TEST_P(OutgoingQueue, SendersReturnAtOnceAndFramesArriveInOrderOnceTheFarEndReads) {
    StalledLink stalled(GetParam(), certificate_);
    ASSERT_TRUE(stalled.Ready());

    // Until the queue is full: every call returns at once, and the one that would take the queue
    // beyond its bound fails whole.
    uint32_t accepted = 0;
    milliseconds slowest{0};
    int refusal = 0;
    for (uint32_t index = 0; index < 2 * kOutgoingQueueLimit / kPayloadSize; ++index) {
        milliseconds took{};
        const int result = stalled.Send(index, took);
        slowest = std::max(slowest, took);
        if (result < 0) {
            refusal = result;
            break;
        }
        ASSERT_EQ(result, static_cast<int>(kFrameSize));
        ++accepted;
    }
    EXPECT_LT(slowest.count(), kPromptly.count());
    EXPECT_EQ(refusal, -1) << "no send was refused after " << accepted << " frames";
    // The queue took frames until the next one no longer fitted; the system's small buffers
    // hold only a little beyond that.
    EXPECT_GE(accepted * kFrameSize, kOutgoingQueueLimit - kFrameSize);
    EXPECT_LE(accepted * kFrameSize, kOutgoingQueueLimit + (512 << 10));

    // A stall shorter than the limit leaves the connection up, its queue still full.
    std::this_thread::sleep_for(1500ms);
    milliseconds took{};
    EXPECT_LT(stalled.Send(accepted + 1, took), 0);

    // The refused frames left nothing on the wire: the accepted ones arrive whole and in order,
    // and the next frame accepted follows the last of them.
    for (uint32_t index = 0; index < accepted; ++index) {
        const std::optional<std::string> payload = ReadFrame(stalled.Server());
        ASSERT_TRUE(payload.has_value()) << "frame " << index;
        ASSERT_EQ(*payload, Payload(index)) << "frame " << index;
    }
    ASSERT_EQ(stalled.Send(accepted + 2, took), static_cast<int>(kFrameSize));
    const std::optional<std::string> after = ReadFrame(stalled.Server());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, Payload(accepted + 2));
    EXPECT_EQ(stalled.Link().Snapshot().states, (std::vector<int>{kConnecting, kUp}));
}

TEST_P(OutgoingQueue, ConnectionStalledPastTheLimitIsGivenUpAndTheLinkConnectsAgain) {
    StalledLink stalled(GetParam(), certificate_);
    ASSERT_TRUE(stalled.Ready());
    milliseconds took{};
    for (uint32_t index = 0; index < 32; ++index)
        ASSERT_EQ(stalled.Send(index, took), static_cast<int>(kFrameSize));
    const Clock::time_point lastSend = Clock::now();

    // Given up no sooner than 5 s without progress, then the link's 3 s pause before it connects
    // again; the margin allows for a loaded machine.
    ASSERT_TRUE(
        stalled.Link().WaitFor([](const LinkRecord& r) { return r.states.size() >= 3; }, 16s));
    const LinkRecord record = stalled.Link().Snapshot();
    EXPECT_EQ(record.states, (std::vector<int>{kConnecting, kUp, kConnecting}));
    const auto givenUp = std::chrono::duration_cast<milliseconds>(record.stateTimes[2] - lastSend);
    EXPECT_GE(givenUp.count(), 7800);
    EXPECT_LE(givenUp.count(), 14000);
    // The link closed the stalled connection itself; its next one comes up.
    EXPECT_TRUE(stalled.Server().WaitClosed(15s));
    ASSERT_TRUE(stalled.Upgrade());
    EXPECT_TRUE(stalled.Link().WaitFor([](const LinkRecord& r) {
        return r.states == std::vector<int>{kConnecting, kUp, kConnecting, kUp};
    }));
}

INSTANTIATE_TEST_SUITE_P(Links, OutgoingQueue, ::testing::ValuesIn(kCases), [](const auto& info) {
    return std::string(info.param.tls ? "Tls" : "Plain");
});

} // namespace
} // namespace velanti::test
