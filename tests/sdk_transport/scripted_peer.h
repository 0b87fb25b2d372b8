// The test side of a link: a TCP server and client on 127.0.0.1 that a test drives step by
// step (accept, read the head, answer, send frames, read frames, close).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velanti::test {

using std::chrono::milliseconds;
inline constexpr milliseconds kPatience{5000};

struct Frame {
    int opcode = 0;
    bool masked = false;
    std::string payload; // unmasked
};

// One final frame; masked frames use a fixed key, which is enough for the far end's reader.
std::string EncodeFrame(int opcode, std::string_view payload, bool masked);

// A connected socket of the test side; closed when destroyed.
class PeerSocket {
public:
    explicit PeerSocket(int fd = -1) : fd_(fd) {}
    ~PeerSocket() { Close(); }
    PeerSocket(PeerSocket&& other) noexcept;
    PeerSocket& operator=(PeerSocket&& other) noexcept;
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    bool Valid() const { return fd_ >= 0; }
    bool Send(std::string_view bytes);
    // Limits what the system buffers for this socket (SO_RCVBUF), so that a sender stalls soon.
    bool SetReceiveBuffer(int bytes);
    // The first bytes that arrive (at least one), or empty when none arrived in time.
    std::string ReadBytes(milliseconds timeout = kPatience);
    // Reads up to and including "\r\n\r\n"; empty when the head did not arrive in time.
    std::string ReadHead(milliseconds timeout = kPatience);
    // The next frame; `reads`, when given, counts the reads it took to arrive.
    std::optional<Frame> ReadFrame(milliseconds timeout = kPatience, int* reads = nullptr);
    // TCP data segments this socket has received so far (TCP_INFO), to see how frames arrive.
    uint32_t DataSegmentsIn() const;
    // True when the far end closed the connection (end of stream or reset) in time; data that
    // arrives first is skipped.
    bool WaitClosed(milliseconds timeout = kPatience);
    void Close();

private:
    // Removes one complete frame from pending_, if there is one.
    std::optional<Frame> TakeFrame();
    // Reads more into pending_; false on timeout or end of stream.
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int fd_;
    std::string pending_;
};

// A listening socket on 127.0.0.1 with a port of the system's choice.
class ScriptedServer {
public:
    explicit ScriptedServer(int backlog = 5);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t Port() const { return port_; }
    PeerSocket Accept(milliseconds timeout = kPatience);
    // Accepts, reads the upgrade request and answers 101; the accepted connection or an invalid
    // socket.
    PeerSocket AcceptUpgraded(std::string_view behindAnswer = {});

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A port on 127.0.0.1 that is bound but never listens: connections to it are refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A listener on 127.0.0.1 whose accept queue is already full: the system drops further
// connection requests, so a connect to it stays in progress.
class FullBacklogPort {
public:
    FullBacklogPort();
    uint16_t Port() const { return server_.Port(); }

private:
    ScriptedServer server_{0};
    PeerSocket filler_;
};

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort();

// Connects to 127.0.0.1:port, trying again while it is refused (a service may be re-listening).
PeerSocket ConnectLocal(uint16_t port, milliseconds timeout = kPatience);

// The status line of an HTTP head ("HTTP/1.1 101 Switching Protocols"), or empty.
std::string StatusLine(const std::string& head);

// The value of a header line ("Sec-WebSocket-Accept"), or empty.
std::string HeaderValue(const std::string& head, std::string_view name);

} // namespace velanti::test
