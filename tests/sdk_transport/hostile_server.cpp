#include "hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velanti::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

HostileServer::HostileServer(const LoopbackCertificate* certificate) {
    if (certificate != nullptr) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(context_, certificate->Cert());
        SSL_CTX_use_PrivateKey(context_, certificate->Key());
        // Session tickets would add records the scripts do not account for.
        SSL_CTX_set_num_tickets(context_, 0);
    }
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

HostileServer::~HostileServer() {
    Drop();
    if (listener_ >= 0)
        close(listener_);
    SSL_CTX_free(context_);
}

bool HostileServer::Accept(milliseconds timeout) {
    Drop();
    pollfd waiter{listener_, POLLIN, 0};
    if (poll(&waiter, 1, static_cast<int>(timeout.count())) != 1)
        return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0 || context_ == nullptr)
        return connection_ >= 0;
    ssl_ = SSL_new(context_);
    incoming_ = BIO_new(BIO_s_mem());
    outgoing_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, incoming_, outgoing_);
    SSL_set_accept_state(ssl_);
    return true;
}

bool HostileServer::Handshake() {
    if (ssl_ == nullptr)
        return connection_ >= 0;
    const Clock::time_point deadline = Clock::now() + milliseconds(5000);
    for (;;) {
        const int result = SSL_do_handshake(ssl_);
        if (!Flush())
            return false;
        if (result == 1)
            return true;
        if (SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ || !Fill(deadline))
            return false;
    }
}

bool HostileServer::ReadRequest() {
    const Clock::time_point deadline = Clock::now() + milliseconds(5000);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        char chunk[4096];
        if (ssl_ != nullptr) {
            const int got = SSL_read(ssl_, chunk, sizeof chunk);
            if (got > 0) {
                head.append(chunk, static_cast<size_t>(got));
                continue;
            }
            if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ || !Fill(deadline))
                return false;
            continue;
        }
        if (!Fill(deadline))
            return false;
        head += plainPending_;
        plainPending_.clear();
    }
    return true;
}

std::string HostileServer::Wire(std::string_view plaintext) {
    if (ssl_ == nullptr)
        return std::string(plaintext);
    SSL_write(ssl_, plaintext.data(), static_cast<int>(plaintext.size()));
    std::string wire;
    char chunk[4096];
    int got = 0;
    while ((got = BIO_read(outgoing_, chunk, sizeof chunk)) > 0)
        wire.append(chunk, static_cast<size_t>(got));
    return wire;
}

bool HostileServer::SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

void HostileServer::Trickle(std::string_view bytes, milliseconds gap,
                            const std::atomic<bool>& stop) {
    for (size_t i = 0; i < bytes.size() && !stop.load(); ++i) {
        if (!SendRaw(bytes.substr(i, 1)))
            return;
        Idle(gap, stop);
    }
}

void HostileServer::Idle(milliseconds duration, const std::atomic<bool>& stop) {
    const Clock::time_point end = Clock::now() + duration;
    while (!stop.load() && Clock::now() < end)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(milliseconds(20), end - Clock::now()));
}

bool HostileServer::LimitReceiveBuffer(int bytes) {
    // Accepted connections inherit the listener's buffer size.
    return setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool HostileServer::ReadPlain(size_t size, std::string& out, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (plainPending_.size() < size) {
        if (ssl_ != nullptr) {
            char chunk[16384];
            const int got = SSL_read(ssl_, chunk, sizeof chunk);
            if (got > 0) {
                plainPending_.append(chunk, static_cast<size_t>(got));
                continue;
            }
            if (SSL_get_error(ssl_, got) != SSL_ERROR_WANT_READ)
                return false;
        }
        if (!Fill(deadline))
            return false;
    }
    out = plainPending_.substr(0, size);
    plainPending_.erase(0, size);
    return true;
}

bool HostileServer::WaitClosed(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd waiter{connection_, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiter, 1, static_cast<int>(left.count())) != 1)
            return false;
        char chunk[16384];
        if (recv(connection_, chunk, sizeof chunk, 0) <= 0)
            return true;
    }
}

void HostileServer::Drop() {
    SSL_free(ssl_);
    ssl_ = nullptr;
    incoming_ = outgoing_ = nullptr;
    if (connection_ >= 0)
        close(connection_);
    connection_ = -1;
    plainPending_.clear();
}

bool HostileServer::Flush() {
    char chunk[4096];
    int got = 0;
    while ((got = BIO_read(outgoing_, chunk, sizeof chunk)) > 0)
        if (!SendRaw(std::string_view(chunk, static_cast<size_t>(got))))
            return false;
    return true;
}

bool HostileServer::Fill(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd waiter{connection_, POLLIN, 0};
    if (left <= 0 || poll(&waiter, 1, static_cast<int>(left)) != 1)
        return false;
    char chunk[4096];
    const ssize_t got = recv(connection_, chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    if (ssl_ != nullptr)
        BIO_write(incoming_, chunk, static_cast<int>(got));
    else
        plainPending_.append(chunk, static_cast<size_t>(got));
    return true;
}

std::string PaddedUpgradeAnswer(size_t size) {
    const std::string start = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: any\r\n";
    const std::string field = "X-Padding: ";
    const size_t natural = start.size() + field.size() + 4;
    return start + field + std::string(size > natural ? size - natural : 0, 'p') + "\r\n\r\n";
}

} // namespace velanti::test
