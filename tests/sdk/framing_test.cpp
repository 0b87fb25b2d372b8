// WebSocket frames written and read over real socket pairs.
#include "transport/frame_reader.h"
#include "transport/websocket_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velanti;

namespace {

// Two connected AF_UNIX stream sockets; a and b stay -1 if socketpair fails.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~SocketPair() {
        close(a);
        close(b);
    }
};

// Reads until n bytes arrived or read returns 0 or an error; a shorter result shows where the
// stream ended.
std::vector<uint8_t> ReadExactly(int fd, size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, out.data() + got, n - got);
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

struct Collected {
    std::vector<std::string> payloads;
    // -1 never refuses; N refuses as soon as more than N payloads are stored.
    int refuseAfter = -1;
};

// Stores the payload and returns non-zero to refuse: with refuseAfter 0 the first payload makes
// size 1 > 0, so it is kept but refused.
int Collect(void* argument, uint8_t* payload, int length) {
    auto* collected = static_cast<Collected*>(argument);
    collected->payloads.emplace_back(reinterpret_cast<char*>(payload), static_cast<size_t>(length));
    return collected->refuseAfter >= 0 &&
           static_cast<int>(collected->payloads.size()) > collected->refuseAfter;
}

// Header from BuildFrameHeader, then the payload XORed with the fixed key byte i % 4 when masked,
// copied as-is otherwise.
std::vector<uint8_t> Frame(int opcode, bool masked, const std::string& payload) {
    uint8_t header[kMaxFrameHeader];
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    int size = BuildFrameHeader(header, opcode, masked, payload.size(), key);
    std::vector<uint8_t> out(header, header + size);
    for (size_t i = 0; i < payload.size(); ++i)
        out.push_back(static_cast<uint8_t>(payload[i] ^ (masked ? key[i % 4] : 0)));
    return out;
}

} // namespace

TEST(WriteFrame, HeaderSizesAndLengthForms) {
    struct Row {
        int64_t length;
        int header;
        uint8_t l7;
    } rows[] = {{0, 2, 0}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const Row& row : rows) {
        for (int mask : {0, 1}) {
            SocketPair pair;
            const std::string payload(static_cast<size_t>(row.length), 'p');
            // The reader drains the other end concurrently so the 65536-byte write cannot block on
            // a full socket buffer.
            std::thread reader([&] {
                auto bytes =
                    ReadExactly(pair.b, static_cast<size_t>(row.header + 4 * mask + row.length));
                ASSERT_GE(bytes.size(), 2u);
                // 0x82 is FIN set plus the binary opcode.
                EXPECT_EQ(bytes[0], 0x82);
                EXPECT_EQ(bytes[1], row.l7 | (mask ? 0x80 : 0));
                // Unmask and compare the payload.
                const size_t start = static_cast<size_t>(row.header + 4 * mask);
                for (size_t i = start; i < bytes.size(); ++i) {
                    uint8_t b = bytes[i];
                    if (mask)
                        b ^= bytes[row.header + (i - start) % 4];
                    ASSERT_EQ(b, 'p');
                }
            });
            // WriteFrame must return the total bytes sent, header, key and payload together.
            EXPECT_EQ(WriteFrame(pair.a, OPCODE_BINARY, mask, payload.data(), row.length),
                      row.header + 4 * mask + row.length)
                << row.length;
            reader.join();
        }
    }
    SocketPair pair;
    EXPECT_EQ(WriteFrame(pair.a, OPCODE_BINARY, 0, "x", -1), -1);
}

TEST(FrameReader, SplitsCoalescesAndUnmasks) {
    std::vector<uint8_t> stream;
    for (const auto& f :
         {Frame(OPCODE_BINARY, false, "first"), Frame(OPCODE_BINARY, true, "second"),
          Frame(OPCODE_BINARY, false, std::string(300, 'z'))})
        stream.insert(stream.end(), f.begin(), f.end());

    // Feed the stream in pieces of every size from 1 to 7 bytes: each payload arrives once,
    // intact, when its last byte is there.
    for (size_t piece = 1; piece <= 7; ++piece) {
        // `buffer` holds the bytes not yet consumed and `held` their count; after the last piece
        // every frame must be consumed and held back to 0.
        std::vector<uint8_t> buffer(kReceiveBufferSize);
        size_t held = 0;
        Collected collected;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            std::copy_n(stream.begin() + static_cast<long>(at), n,
                        buffer.begin() + static_cast<long>(held));
            held += n;
            // Each call delivers whatever complete frames the buffer holds and asks for more; fd
            // -1 because these frames need no reply.
            ASSERT_EQ(FrameReader(buffer.data(), held, -1, true, Collect, &collected),
                      FrameOutcome::NeedMore);
        }
        ASSERT_EQ(collected.payloads.size(), 3u) << piece;
        EXPECT_EQ(collected.payloads[0], "first");
        EXPECT_EQ(collected.payloads[1], "second");
        EXPECT_EQ(collected.payloads[2], std::string(300, 'z'));
        EXPECT_EQ(held, 0u);
    }
}

TEST(FrameReader, AnswersPingsWithPongs) {
    for (bool clientEnd : {true, false}) {
        SocketPair pair;
        // The ping is masked when sent to the server end (clientEnd false); the pong is then 2
        // header bytes, 4 key bytes when sent from the client end, and 3 payload bytes: 9 or 5.
        auto ping = Frame(OPCODE_PING, !clientEnd, "abc");
        std::vector<uint8_t> buffer(kReceiveBufferSize);
        std::copy(ping.begin(), ping.end(), buffer.begin());
        size_t held = ping.size();
        Collected collected;
        EXPECT_EQ(FrameReader(buffer.data(), held, pair.a, clientEnd, Collect, &collected),
                  FrameOutcome::NeedMore);
        EXPECT_TRUE(collected.payloads.empty());
        auto pong = ReadExactly(pair.b, clientEnd ? 9 : 5);
        ASSERT_EQ(pong.size(), clientEnd ? 9u : 5u);
        EXPECT_EQ(pong[0], 0x8A);
        // 0x8A is FIN plus the pong opcode; the length 3 carries the mask bit when the client end
        // answers.
        EXPECT_EQ(pong[1], 3 | (clientEnd ? 0x80 : 0));
        std::string text;
        for (size_t i = 0; i < 3; ++i)
            text +=
                static_cast<char>(pong[(clientEnd ? 6 : 2) + i] ^ (clientEnd ? pong[2 + i] : 0));
        EXPECT_EQ(text, "abc");
    }
}

// A clear FIN, a set RSV bit and a close opcode are protocol errors; a 64-bit length is too long
// already when only its first two header bytes have arrived.
TEST(FrameReader, RefusesWhatTheLinkDoesNotSpeak) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        FrameOutcome outcome;
    } rows[] = {
        {"fin clear", {0x02, 0x01, 'x'}, FrameOutcome::ProtocolError},
        {"rsv bit", {0xC2, 0x01, 'x'}, FrameOutcome::ProtocolError},
        {"close", {0x88, 0x00}, FrameOutcome::ProtocolError},
        {"64-bit length", {0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0, 1, 'x'}, FrameOutcome::TooLong},
        {"64-bit length, header incomplete", {0x82, 0x7F}, FrameOutcome::TooLong},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> buffer(kReceiveBufferSize);
        std::copy(row.bytes.begin(), row.bytes.end(), buffer.begin());
        size_t held = row.bytes.size();
        Collected collected;
        EXPECT_EQ(FrameReader(buffer.data(), held, -1, true, Collect, &collected), row.outcome)
            << row.name;
    }
    // A hook that refuses stops the reader.
    auto frames = Frame(OPCODE_BINARY, false, "a");
    auto second = Frame(OPCODE_BINARY, false, "b");
    frames.insert(frames.end(), second.begin(), second.end());
    std::vector<uint8_t> buffer(kReceiveBufferSize);
    std::copy(frames.begin(), frames.end(), buffer.begin());
    size_t held = frames.size();
    Collected collected;
    // Refusing after the first payload must stop the reader before the second frame is delivered.
    collected.refuseAfter = 0;
    EXPECT_EQ(FrameReader(buffer.data(), held, -1, true, Collect, &collected),
              FrameOutcome::Refused);
    EXPECT_EQ(collected.payloads.size(), 1u);
}
