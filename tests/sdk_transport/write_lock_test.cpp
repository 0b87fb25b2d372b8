// A connection whose far end stops reading holds up no sender: a frame the socket does not take
// waits in the connection's queue and the writer returns at once, and a frame to another socket
// goes out at once too. The queue finishes the frames in order once the far end reads again.
#include "transport/outgoing_queue.h"
#include "transport/websocket_writer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace velanti::testing {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
    int near = -1;
    int far = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            near = fds[0];
            far = fds[1];
        }
    }
    ~SocketPair() {
        for (int fd : {near, far}) {
            if (fd >= 0)
                close(fd);
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

TEST(LinkStallOfOneSocket, HoldsUpNoWriterOnAnotherSocket) {
    auto stalled = std::make_unique<SocketPair>();
    ASSERT_GE(stalled->near, 0);
    // The other socket gets a number 64 apart from the stalled one's: such numbers shared one
    // write lock while locks were striped by the number.
    std::vector<std::unique_ptr<SocketPair>> pairs;
    int other = -1; // either end of a pair can be written to
    while (other < 0 && pairs.size() < 200) {
        pairs.push_back(std::make_unique<SocketPair>());
        const SocketPair& next = *pairs.back();
        ASSERT_GE(next.near, 0);
        for (int end : {next.near, next.far}) {
            if (end - stalled->near == 64)
                other = end;
        }
    }
    ASSERT_GE(other, 0) << "no socket number 64 apart came up";

    // More than the stalled socket's buffers hold (its far end never reads), within the queue's
    // bound.
    const std::vector<uint8_t> large(512 << 10, 0x5A);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriteFrame(stalled->near, OPCODE_BINARY, 0, large.data(),
                         static_cast<int64_t>(large.size())),
              static_cast<int>(10 + large.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the writer waited for room";
    EXPECT_NE(FlushOutgoing(stalled->near) & POLLOUT, 0) << "the frame went out whole at once";

    const char small[] = "not held up";
    start = std::chrono::steady_clock::now();
    const int written = WriteFrame(other, OPCODE_BINARY, 0, small, sizeof small - 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(written, static_cast<int>(2 + sizeof small - 1));
    EXPECT_LT(took, 1s) << "a writer on another socket waited "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms for the stalled one";
}

// The far end reads again: the rest of the frame that went out in part, then the frames queued
// behind it, arrive whole and in order as the connection's loop flushes the queue.
TEST(LinkStallOfOneSocket, QueuedFramesLeaveWholeAndInOrder) {
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    std::vector<uint8_t> expected;
    for (uint8_t fill : {0x11, 0x22, 0x33}) {
        const std::vector<uint8_t> payload(300 << 10, fill);
        ASSERT_EQ(WriteFrame(pair.near, OPCODE_BINARY, 0, payload.data(),
                             static_cast<int64_t>(payload.size())),
                  static_cast<int>(10 + payload.size()));
        const uint8_t key[4] = {};
        uint8_t header[kMaxFrameHeader];
        const int headerSize = BuildFrameHeader(header, OPCODE_BINARY, false, payload.size(), key);
        expected.insert(expected.end(), header, header + headerSize);
        expected.insert(expected.end(), payload.begin(), payload.end());
    }
    // The bound: a frame that would take the waiting bytes beyond it is refused whole.
    const std::vector<uint8_t> tooMuch(kOutgoingQueueLimit, 0x44);
    EXPECT_EQ(WriteFrame(pair.near, OPCODE_BINARY, 0, tooMuch.data(),
                         static_cast<int64_t>(tooMuch.size())),
              -1);

    std::vector<uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        uint8_t chunk[65536];
        const ssize_t got = recv(pair.far, chunk, sizeof chunk, 0);
        if (got > 0)
            received.insert(received.end(), chunk, chunk + got);
        const short waitsFor = FlushOutgoing(pair.near);
        if (got <= 0 && waitsFor == 0)
            break; // nothing waits, nothing arrives
        if (got <= 0) {
            pollfd waiter{pair.far, POLLIN, 0};
            poll(&waiter, 1, 100);
        }
    }
    EXPECT_EQ(FlushOutgoing(pair.near), 0);
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the stream differs from the frames handed over";
}

} // namespace
} // namespace velanti::testing
