// The client link loop over TLS against an OpenSSL far end on 127.0.0.1 whose certificate (for
// IP 127.0.0.1) is made here and trusted through VELANTI_CA_FILE: frames that span several TLS
// records both ways, a frame right behind the upgrade answer, a ping, and the far end's close.
#include "link_harness.h"
#include "loopback_certificate.h"
#include "transport/secure_channel.h"
#include "transport/websocket_writer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace velanti::test {
namespace {

using namespace std::chrono_literals;

// The far end: a TLS server on a blocking socket, driven step by step by the test.
class TlsFarEnd {
public:
    explicit TlsFarEnd(const LoopbackCertificate& certificate) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate.Cert());
        SSL_CTX_use_PrivateKey(context_, certificate.Key());
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~TlsFarEnd() {
        Close();
        close(listener_);
        SSL_CTX_free(context_);
    }
    int Port() const { return port_; }

    bool Accept() {
        pollfd waiter{listener_, POLLIN, 0};
        if (poll(&waiter, 1, 5000) != 1)
            return false;
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        timeval limit{5, 0};
        setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, connection_);
        return SSL_accept(ssl_) == 1;
    }
    bool Send(const std::string& bytes) {
        return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    std::string ReadHead() {
        while (pending_.find("\r\n\r\n") == std::string::npos)
            if (!Fill())
                return {};
        const size_t end = pending_.find("\r\n\r\n") + 4;
        std::string head = pending_.substr(0, end);
        pending_.erase(0, end);
        return head;
    }
    // The next frame from the client (masked, 7- or 16-bit length): opcode and payload.
    std::optional<std::pair<int, std::string>> ReadFrame() {
        for (;;) {
            const auto byte = [&](size_t i) { return static_cast<uint8_t>(pending_[i]); };
            if (pending_.size() >= 2) {
                size_t length = byte(1) & 0x7F;
                size_t offset = 2;
                if (length == 126 && pending_.size() >= 4) {
                    length = (static_cast<size_t>(byte(2)) << 8) | byte(3);
                    offset = 4;
                }
                if (length != 126 && pending_.size() >= offset + 4 + length) {
                    std::string payload = pending_.substr(offset + 4, length);
                    for (size_t i = 0; i < length; ++i)
                        payload[i] = static_cast<char>(payload[i] ^ pending_[offset + i % 4]);
                    const int opcode = byte(0) & 0x0F;
                    pending_.erase(0, offset + 4 + length);
                    return std::pair{opcode, payload};
                }
            }
            if (!Fill())
                return std::nullopt;
        }
    }
    // How the client's session ends, skipping what arrives first: SSL_ERROR_ZERO_RETURN for a
    // close_notify alert, SSL_ERROR_SYSCALL for a connection that just ended.
    int EndOfSession() {
        char chunk[16384];
        for (;;) {
            const int got = SSL_read(ssl_, chunk, sizeof chunk);
            if (got <= 0)
                return SSL_get_error(ssl_, got);
        }
    }
    void Close() {
        if (ssl_ != nullptr) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (connection_ >= 0)
            close(connection_);
        connection_ = -1;
    }

private:
    bool Fill() {
        char chunk[16384];
        const int got = SSL_read(ssl_, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        pending_.append(chunk, static_cast<size_t>(got));
        return true;
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int connection_ = -1;
    SSL* ssl_ = nullptr;
    int port_ = 0;
    std::string pending_;
};

// An unmasked server frame with a 7- or 16-bit length.
std::string ServerFrame(int opcode, const std::string& payload) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else {
        frame += static_cast<char>(126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    return frame + payload;
}

std::string Pattern(size_t size, int seed) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed)) & 0xFF);
    return text;
}

TEST(LinkClient, SecureLinkCarriesFramesOfManyRecordsBothWays) {
    LoopbackCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    setenv(kCaFileVariable, certificate.Path().c_str(), 1);
    TlsFarEnd far(certificate);
    ASSERT_NE(far.Port(), 0);
    auto link = LinkUnderTest::Client("127.0.0.1", far.Port(), 1);

    ASSERT_TRUE(far.Accept());
    const std::string head = far.ReadHead();
    EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(far.Port()) + "\r\n"),
              std::string::npos)
        << head;
    // The answer, a frame of four TLS records and a ping, all in one write of the far end.
    const std::string inbound = Pattern(60000, 1);
    ASSERT_TRUE(far.Send("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x\r\n\r\n" +
                         ServerFrame(OPCODE_BINARY, inbound) + ServerFrame(OPCODE_PING, "p")));
    const auto pong = far.ReadFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->first, OPCODE_PONG);
    EXPECT_EQ(pong->second, "p");
    ASSERT_TRUE(link->WaitFor([](const LinkRecord& r) { return !r.messages.empty(); }));
    EXPECT_TRUE(link->Snapshot().messages.front() == inbound) << "payload changed on the way";

    const std::string outbound = Pattern(40000, 2);
    ASSERT_EQ(WriteFrameOnSlot(link->Link().linkSocket, OPCODE_BINARY, 1, outbound.data(),
                               static_cast<int64_t>(outbound.size())),
              static_cast<int>(outbound.size()) + 8);
    const auto frame = far.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->first, OPCODE_BINARY);
    EXPECT_TRUE(frame->second == outbound) << "payload changed on the way";

    // The far end closing its session drops the link without a report; it comes back later.
    far.Close();
    EXPECT_TRUE(link->WaitFor([](const LinkRecord& r) { return r.states.size() >= 3; }, 10s));
    EXPECT_EQ(link->Link().linkSocket.load(), -1);
    link->Stop();
    EXPECT_EQ(link->Snapshot().states, (std::vector<int>{2, 3, 2}));
    unsetenv(kCaFileVariable);
}

// A link that is stopped ends its TLS session with close_notify, so the platform can tell a
// clean close from a cut connection.
TEST(LinkClient, SecureLinkEndsItsSessionWithCloseNotify) {
    LoopbackCertificate certificate;
    ASSERT_TRUE(certificate.Valid());
    setenv(kCaFileVariable, certificate.Path().c_str(), 1);
    TlsFarEnd far(certificate);
    ASSERT_NE(far.Port(), 0);
    auto link = LinkUnderTest::Client("127.0.0.1", far.Port(), 1);
    ASSERT_TRUE(far.Accept());
    ASSERT_FALSE(far.ReadHead().empty());
    ASSERT_TRUE(far.Send("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: x\r\n\r\n"));
    ASSERT_TRUE(link->WaitFor([](const LinkRecord& r) { return r.states.size() >= 2; }));

    link->Stop();
    EXPECT_EQ(far.EndOfSession(), SSL_ERROR_ZERO_RETURN);
    unsetenv(kCaFileVariable);
}

} // namespace
} // namespace velanti::test
