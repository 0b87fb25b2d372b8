/*
 * Loopback TCP helpers for scripted WebSocket peers. A listening ScriptedServer hands out
 * PeerSocket connections, and all reads on a PeerSocket go through one pending_ buffer, so bytes
 * received beyond a request head or frame stay there for the next ReadHead, ReadFrame or ReadBytes
 * call. Fill performs at most one recv per call, polling against a deadline the caller computes
 * once, so each read helper gives up at its own timeout. EncodeFrame and TakeFrame write and parse
 * single final frames with 7- or 16-bit lengths. RefusingPort binds without listening, and
 * FreePort hands back a port that was free a moment earlier.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velanti::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, so a deadline that has passed makes poll return at once; a negative timeout would
// make poll wait forever.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds a new socket to 127.0.0.1 on a port of the system's choice; returns the port.
uint16_t BindLoopback(int& fd) {
    // Port 0 lets the system choose, and getsockname then reads back the chosen port. Returns 0
    // when socket or bind fails; fd may still be open in that case, and the callers close it when
    // it is 0 or above.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 0;
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

} // namespace

// OR-ing the opcode with 0x80 sets FIN, so the result is one whole frame. Lengths of 126 or more
// are written as 126 plus a 16-bit big-endian length, so payloads must stay below 65536 bytes.
// Example: a masked 200-byte payload starts 0xFE, 0x00, 0xC8, followed by the key.
std::string EncodeFrame(int opcode, std::string_view payload, bool masked) {
    // Every masked frame uses this same fixed key.
    static constexpr uint8_t kKey[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const char maskBit = masked ? static_cast<char>(0x80) : 0;
    if (payload.size() < 126) {
        frame += static_cast<char>(maskBit | static_cast<char>(payload.size()));
    } else {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    if (masked)
        frame.append(reinterpret_cast<const char*>(kKey), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(masked ? payload[i] ^ kKey[i % 4] : payload[i]);
    return frame;
}

// The moved-from socket is set to -1, so its Close cannot close the descriptor this object now
// owns.
PeerSocket::PeerSocket(PeerSocket&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
    other.fd_ = -1;
}

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
    if (this != &other) {
        // The descriptor held before the move is closed first so it does not leak; the self-check
        // keeps the object from closing its own descriptor.
        Close();
        fd_ = other.fd_;
        pending_ = std::move(other.pending_);
        other.fd_ = -1;
    }
    return *this;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of SIGPIPE. Any failure other than EINTR returns false.
bool PeerSocket::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool PeerSocket::SetReceiveBuffer(int bytes) {
    return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

// Appends at most one recv's worth, up to 4096 bytes, and returns true. Returns false on timeout,
// on a poll or recv error, or when the peer has closed (recv returns 0). Callers loop until they
// have enough bytes.
bool PeerSocket::Fill(Clock::time_point deadline) {
    for (;;) {
        pollfd waiter{fd_, POLLIN, 0};
        const int ready = poll(&waiter, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        pending_.append(chunk, static_cast<size_t>(got));
        return true;
    }
}

// Returns everything buffered, which may span several messages; returns empty on timeout or close.
std::string PeerSocket::ReadBytes(milliseconds timeout) {
    if (pending_.empty() && !Fill(Clock::now() + timeout))
        return {};
    return std::exchange(pending_, std::string());
}

// Returns the head up to and including the blank line, leaving any later bytes pending. Returns
// empty when the deadline passes first.
std::string PeerSocket::ReadHead(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        const size_t end = pending_.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = pending_.substr(0, end + 4);
            pending_.erase(0, end + 4);
            return head;
        }
        if (!Fill(deadline))
            return {};
    }
}

// Nothing is consumed until the whole frame is buffered; nullopt means more bytes are needed.
// Example: with a second byte of 0xFE and a length of 0x00C8, length is 200, the key sits at
// offset 4, the payload starts at 8, and the frame needs 208 bytes.
std::optional<Frame> PeerSocket::TakeFrame() {
    auto byte = [this](size_t i) { return static_cast<uint8_t>(pending_[i]); };
    if (pending_.size() < 2)
        return std::nullopt;
    size_t offset = 2;
    size_t length = byte(1) & 0x7F;
    if (length == 126) {
        if (pending_.size() < 4)
            return std::nullopt;
        length = (static_cast<size_t>(byte(2)) << 8) | byte(3);
        offset = 4;
    }
    const bool masked = (byte(1) & 0x80) != 0;
    const size_t keyAt = offset;
    if (masked)
        offset += 4;
    if (pending_.size() < offset + length)
        return std::nullopt;
    Frame frame;
    frame.opcode = byte(0) & 0x0F;
    frame.masked = masked;
    frame.payload = pending_.substr(offset, length);
    if (masked) {
        for (size_t i = 0; i < length; ++i)
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ pending_[keyAt + i % 4]);
    }
    pending_.erase(0, offset + length);
    return frame;
}

// When given, *reads counts the Fill calls that added data before a whole frame was found, that
// is, the chunks the frame arrived in beyond any bytes already buffered.
std::optional<Frame> PeerSocket::ReadFrame(milliseconds timeout, int* reads) {
    const Clock::time_point deadline = Clock::now() + timeout;
    if (reads != nullptr)
        *reads = 0;
    for (;;) {
        if (std::optional<Frame> frame = TakeFrame())
            return frame;
        if (!Fill(deadline))
            return std::nullopt;
        if (reads != nullptr)
            ++*reads;
    }
}

uint32_t PeerSocket::DataSegmentsIn() const {
    // The kernel's own layout: glibc's struct tcp_info stops before this field.
    struct tcp_info info {};
    // A result of 0 also means the field could not be read, either because getsockopt failed or
    // because the kernel returned a struct too short to contain it.
    socklen_t length = sizeof info;
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(struct tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
        return 0;
    return info.tcpi_data_segs_in;
}

// Reads and discards incoming data until end of stream or a hard error, returning true. Returns
// false if the deadline passes while the peer is still open.
bool PeerSocket::WaitClosed(milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        pollfd waiter{fd_, POLLIN, 0};
        const int ready = poll(&waiter, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

void PeerSocket::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// port_ is 0 after a failed bind and also after a failed listen.
ScriptedServer::ScriptedServer(int backlog) {
    port_ = BindLoopback(fd_);
    if (port_ != 0 && listen(fd_, backlog) != 0)
        port_ = 0;
}

ScriptedServer::~ScriptedServer() {
    if (fd_ >= 0)
        close(fd_);
}

// On timeout this returns a default PeerSocket; the wait uses the timeout as given, with no
// deadline clamping.
PeerSocket ScriptedServer::Accept(milliseconds timeout) {
    pollfd waiter{fd_, POLLIN, 0};
    if (poll(&waiter, 1, static_cast<int>(timeout.count())) <= 0)
        return PeerSocket{};
    return PeerSocket{accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)};
}

// Reads the request head without checking it, then answers with a fixed 101 whose accept value is
// not derived from the request's key. behindAnswer goes out in the same send, so its bytes follow
// the head immediately.
PeerSocket ScriptedServer::AcceptUpgraded(std::string_view behindAnswer) {
    PeerSocket peer = Accept();
    if (!peer.Valid() || peer.ReadHead().empty())
        return PeerSocket{};
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Accept: any\r\n\r\n";
    answer += behindAnswer;
    if (!peer.Send(answer))
        return PeerSocket{};
    return peer;
}

// The port is bound but never listened on, so connection attempts to it are refused while this
// object holds it.
RefusingPort::RefusingPort() {
    port_ = BindLoopback(fd_);
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0)
        close(fd_);
}

FullBacklogPort::FullBacklogPort() {
    // With a backlog of 0 the queue holds one connection; this one fills it.
    filler_ = ConnectLocal(server_.Port());
}

// The socket is closed before returning, so the port is free but can be taken by anyone before the
// caller uses it.
uint16_t FreePort() {
    int fd = -1;
    const uint16_t port = BindLoopback(fd);
    if (fd >= 0)
        close(fd);
    return port;
}

// Retries every 10 ms, which covers a listener that has not started yet. The deadline is checked
// only after a failed attempt, so at least one attempt is always made.
PeerSocket ConnectLocal(uint16_t port, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    const sockaddr_in address = Loopback(port);
    for (;;) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return PeerSocket{fd};
        close(fd);
        if (Clock::now() > deadline)
            return PeerSocket{};
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// Returns empty when the head contains no CRLF.
std::string StatusLine(const std::string& head) {
    const size_t end = head.find("\r\n");
    return end == std::string::npos ? std::string{} : head.substr(0, end);
}

// Requires a preceding CRLF, so the status line never matches, and the name is matched
// case-sensitively. If no CRLF follows the value, find returns npos and substr takes the rest of
// the head.
std::string HeaderValue(const std::string& head, std::string_view name) {
    const std::string field = "\r\n" + std::string(name) + ": ";
    const size_t at = head.find(field);
    if (at == std::string::npos)
        return {};
    const size_t start = at + field.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

} // namespace velanti::test
