// A connection whose far end stops reading holds up only the senders on that connection: while a
// writer waits for room on it (up to its 5 s limit), a frame to another socket goes out at once.
#include "transport/websocket_writer.h"

#include <gtest/gtest.h>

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

    // Far more than the stalled socket's buffers hold; its far end never reads.
    const std::vector<uint8_t> large(8 << 20, 0x5A);
    std::thread writer([&] {
        WriteFrame(stalled->near, OPCODE_BINARY, 0, large.data(),
                   static_cast<int64_t>(large.size()));
    });
    std::this_thread::sleep_for(300ms); // the writer has filled the buffers and waits for room

    const char small[] = "not held up";
    const auto start = std::chrono::steady_clock::now();
    const int written = WriteFrame(other, OPCODE_BINARY, 0, small, sizeof small - 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(written, static_cast<int>(2 + sizeof small - 1));
    EXPECT_LT(took, 1s) << "a writer on another socket waited "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms for the stalled one";
    shutdown(stalled->far, SHUT_RDWR); // the stalled writer gives up now, not after 5 s
    writer.join();
}

} // namespace
} // namespace velanti::testing
