#include "link_client.h"

#include "frame_reader.h"
#include "http_fields.h"
#include "lan_key_proof.h"
#include "outgoing_queue.h"
#include "runtime/diagnostics.h"
#include "runtime/monotonic_clock.h"
#include "runtime/secret_text.h"
#include "secure_channel.h"
#include "signal_link.h"
#include "socket_wait.h"
#include "velanti_open.h"
#include "websocket_handshake.h"
#include "websocket_writer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <new>
#include <poll.h>
#include <string_view>

namespace velanti {

bool IsDottedIpv4(const char* text) {
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    if (length < 7 || length > 15)
        return false;
    int dots = 0;
    int groupValue = 0;
    int groupDigits = 0;
    for (size_t i = 0; i <= length; ++i) {
        const char c = text[i];
        if (c == '.' || c == '\0') {
            if (groupDigits == 0 || groupValue > 255)
                return false;
            if (c == '.')
                ++dots;
            groupValue = 0;
            groupDigits = 0;
        } else if (c >= '0' && c <= '9') {
            groupValue = groupValue * 10 + (c - '0');
            ++groupDigits;
            if (groupDigits > 3)
                return false;
        } else {
            return false;
        }
    }
    return dots == 3;
}

namespace {

constexpr int kWaitMs = 1000;
constexpr int kPauseMs = 3000;
constexpr int64_t kTickIntervalSeconds = 5;
// A connect or an upgrade answer that takes longer is given up like a refused one, so that a
// silent far end never holds the loop (and a stop request) for long.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kAnswerTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 5000;

// How one connection attempt ends.
enum class AttemptEnd { Pause, Stop };

int DeliverToMessageHook(void* argument, uint8_t* payload, int length) {
    auto* link = static_cast<SignalLink*>(argument);
    return link->messageHook != nullptr ? link->messageHook(link->owner, payload, length) : 0;
}

// One client link's loop; runs on the link thread, which alone reads the socket and calls the
// hooks.
class ClientLoop {
public:
    ClientLoop(WorkerThread& worker, SignalLink& link, uint8_t* buffer)
        : worker_(worker), link_(link), buffer_(buffer) {
        std::memcpy(host_, link.hostText, sizeof host_);
        host_[sizeof host_ - 1] = '\0';
    }

    void Run() {
        while (!worker_.StopRequested()) {
            if (Attempt() == AttemptEnd::Stop)
                return;
            if (PauseUnlessStopped(worker_, kPauseMs))
                return;
        }
    }

private:
    enum class Answer { Accepted, Refused, Unauthorized, Stopped };

    AttemptEnd Attempt();
    bool ResolveAddress(char (&address)[INET_ADDRSTRLEN]);
    WaitOutcome StartTls(int socket);
    int FormatRequest(char (&request)[kMaxUpgradeRequestSize], const char* hostValue,
                      const char* key);
    Answer ReadAnswer(int socket);
    WaitOutcome WaitForInput(int socket, int timeoutMs);
    AttemptEnd ServeOpenLink(int socket);
    bool ConsumeFrames(int socket);

    void Report(int state) {
        if (link_.stateHook != nullptr)
            link_.stateHook(link_.owner, state);
    }

    WorkerThread& worker_;
    SignalLink& link_;
    uint8_t* buffer_;
    size_t held_ = 0;
    char host_[sizeof SignalLink::hostText];
};

AttemptEnd ClientLoop::Attempt() {
    char address[INET_ADDRSTRLEN] = {};
    if (!ResolveAddress(address)) {
        Report(DEVICE_EVENT_LINK_RESOLVE_FAILED);
        return AttemptEnd::Pause;
    }
    Report(DEVICE_EVENT_LINK_CONNECTING);
    link_.linkSocket.store(-1);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(link_.port));
    int socket = -1;
    if (link_.port <= 0 || link_.port > 65535 || inet_pton(AF_INET, address, &peer.sin_addr) != 1 ||
        (socket = MakeStreamSocket()) < 0) {
        Report(DEVICE_EVENT_LINK_CONNECT_FAILED);
        return AttemptEnd::Pause;
    }
    switch (ConnectWithin(socket, peer, kConnectTimeoutMs, worker_)) {
    case WaitOutcome::Ready:
        break;
    case WaitOutcome::Stopped:
        CloseSocket(socket);
        return AttemptEnd::Stop;
    default:
        CloseSocket(socket);
        Report(DEVICE_EVENT_LINK_CONNECT_FAILED);
        return AttemptEnd::Pause;
    }

    if (link_.secure != 0) {
        switch (StartTls(socket)) {
        case WaitOutcome::Ready:
            break;
        case WaitOutcome::Stopped:
            CloseSocket(socket);
            return AttemptEnd::Stop;
        default:
            // A platform whose certificate cannot be trusted is treated like one that refuses
            // the connection: nothing is sent to it.
            CloseSocket(socket);
            Report(DEVICE_EVENT_LINK_CONNECT_FAILED);
            return AttemptEnd::Pause;
        }
    }

    // Without random bytes there is no key, and a request with a made-up one would be no proof
    // that the answer is for this attempt: the attempt fails like one whose request could not go.
    char key[kClientKeySize];
    const bool keyMade = MakeClientKey(key);
    char hostValue[128];
    FormatHostValue(hostValue, host_, link_.port, link_.secure != 0);
    char request[kMaxUpgradeRequestSize];
    const int length = keyMade ? FormatRequest(request, hostValue, key) : -1;
    const bool sent =
        length >= 0 && SendAllWithin(socket, request, static_cast<size_t>(length), kSendTimeoutMs);
    // The request may carry a credential: no copy of it stays on the stack.
    SecretText::Wipe(request, sizeof request);
    if (!sent) {
        CloseSocket(socket);
        Report(DEVICE_EVENT_LINK_LOST);
        return AttemptEnd::Pause;
    }

    const Answer answer = ReadAnswer(socket);
    switch (answer) {
    case Answer::Accepted:
        break;
    case Answer::Stopped:
        CloseSocket(socket);
        held_ = 0;
        return AttemptEnd::Stop;
    case Answer::Unauthorized:
    case Answer::Refused:
        CloseSocket(socket);
        held_ = 0;
        if (answer == Answer::Unauthorized) {
            VELANTI_LOG("upgrade at %s:%d refused with 401: credentials not accepted\n", host_,
                        link_.port);
            // Told first, so that the application can set a fresh token before the retry.
            if (link_.accessDeniedHook != nullptr)
                link_.accessDeniedHook(link_.owner, 401);
        }
        Report(DEVICE_EVENT_LINK_LOST);
        // A refused upgrade waits twice: here and before the next attempt.
        return PauseUnlessStopped(worker_, kPauseMs) ? AttemptEnd::Stop : AttemptEnd::Pause;
    }

    const AttemptEnd end = ServeOpenLink(socket);
    CloseLinkSocket(link_.linkSocket, socket);
    held_ = 0;
    return worker_.StopRequested() ? AttemptEnd::Stop : end;
}

bool ClientLoop::ResolveAddress(char (&address)[INET_ADDRSTRLEN]) {
    if (IsDottedIpv4(host_)) {
        std::memcpy(address, host_, std::strlen(host_) + 1);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host_, nullptr, &hints, &found);
    if (error != 0) {
        ConsolePrint("getaddrinfo error: %d\n", error);
        return false;
    }
    bool named = false;
    if (found != nullptr && found->ai_family == AF_INET && found->ai_addr != nullptr) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        named = inet_ntop(AF_INET, &ipv4->sin_addr, address, sizeof address) != nullptr;
    }
    freeaddrinfo(found);
    return named;
}

WaitOutcome ClientLoop::StartTls(int socket) {
    char reason[256] = {};
    const WaitOutcome outcome =
        SecureConnect(socket, host_, kConnectTimeoutMs, worker_, reason, sizeof reason);
    if (outcome == WaitOutcome::Failed || outcome == WaitOutcome::Timeout)
        VELANTI_LOG("TLS connection to %s:%d failed: %s\n", host_, link_.port, reason);
    return outcome;
}

// The upgrade request of this attempt. A LAN client with a key signs a fresh proof of it; a
// platform link sends the instance's access token as it is now (the application may have replaced
// it since the last attempt).
int ClientLoop::FormatRequest(char (&request)[kMaxUpgradeRequestSize], const char* hostValue,
                              const char* key) {
    // The key is set at creation and never changes: Empty() and Read() agree.
    if (link_.lanKey != nullptr && !link_.lanKey->Empty()) {
        std::string proof = link_.lanKey->Read(
            [](std::string_view lanKey) { return SignLanKeyProof(lanKey, std::time(nullptr)); });
        if (proof.empty()) {
            VELANTI_LOG("no LAN key proof could be made for %s:%d\n", host_, link_.port);
            return -1;
        }
        const int length = FormatUpgradeRequest(request, sizeof request, hostValue, key, proof);
        SecretText::Wipe(proof);
        return length;
    }
    if (link_.accessToken != nullptr) {
        return link_.accessToken->Read([&](std::string_view token) {
            return FormatUpgradeRequest(request, sizeof request, hostValue, key, token);
        });
    }
    return FormatUpgradeRequest(request, sizeof request, hostValue, key);
}

// A TLS session may already hold decrypted bytes it took off the socket; waiting for the socket
// would not see them. Once a read has asked for more (part of a record), the socket is waited
// on: reading again at once would only spin until the rest of the record arrives. Frames waiting
// in the connection's outgoing queue move on first, and while some wait, the events they need
// (room on the socket) end the wait too.
WaitOutcome ClientLoop::WaitForInput(int socket, int timeoutMs) {
    const short outgoing = FlushOutgoing(socket);
    if (link_.secure == 0)
        return WaitForEvents(socket, static_cast<short>(POLLIN | outgoing), timeoutMs, worker_);
    if (SecureHasBufferedInput(socket))
        return WaitOutcome::Ready;
    return WaitForEvents(socket, static_cast<short>(SecureReadWaitEvents(socket) | outgoing),
                         timeoutMs, worker_);
}

ClientLoop::Answer ClientLoop::ReadAnswer(int socket) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    held_ = 0;
    for (;;) {
        if (worker_.StopRequested())
            return Answer::Stopped;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Answer::Refused;
        const WaitOutcome wait =
            WaitForInput(socket, static_cast<int>(std::min<long long>(left, kWaitMs)));
        if (wait == WaitOutcome::Timeout)
            continue;
        if (wait == WaitOutcome::Stopped)
            return Answer::Stopped;
        if (wait != WaitOutcome::Ready)
            return Answer::Refused;
        const size_t searched = held_;
        const ssize_t got = ReadSome(socket, buffer_ + held_, kReceiveBufferSize - held_ - 1);
        if (got == 0)
            return Answer::Refused;
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return Answer::Refused;
        }
        held_ += static_cast<size_t>(got);
        buffer_[held_] = 0;
        const std::optional<size_t> headLength = FindHeadEnd(buffer_, held_, searched);
        if (!headLength) {
            if (held_ > kMaxHandshakeHead)
                return Answer::Refused;
            continue;
        }
        const std::string_view head(reinterpret_cast<const char*>(buffer_), *headLength);
        if (!IsUpgradeAnswerAccepted(head))
            return AnswerStatusCode(head) == 401 ? Answer::Unauthorized : Answer::Refused;
        // Frames the far end sent right behind its answer stay for the frame reader.
        std::memmove(buffer_, buffer_ + *headLength, held_ - *headLength);
        held_ -= *headLength;
        return Answer::Accepted;
    }
}

AttemptEnd ClientLoop::ServeOpenLink(int socket) {
    link_.registered.store(0);
    // Published only now: senders never write into a connection that is still upgrading.
    link_.linkSocket.store(socket);
    SetKeepAlive(socket);
    Report(DEVICE_EVENT_LINK_UP);
    if (worker_.StopRequested())
        return AttemptEnd::Stop;

    bool ticked = false;
    int64_t lastTick = 0;
    bool pending = held_ > 0;
    for (;;) {
        // Announce at once, then every few seconds until the far end has accepted the device.
        if (link_.registered.load() == 0 &&
            (!ticked || MonotonicSeconds() - lastTick > kTickIntervalSeconds)) {
            if (link_.tickHook != nullptr)
                link_.tickHook(link_.owner);
            lastTick = MonotonicSeconds();
            ticked = true;
        }
        if (link_.linkSocket.load() < 0)
            return AttemptEnd::Pause;
        if (pending) {
            pending = false;
            if (!ConsumeFrames(socket))
                return AttemptEnd::Pause;
        }

        const WaitOutcome wait = WaitForInput(socket, kWaitMs);
        if (wait == WaitOutcome::Stopped)
            return AttemptEnd::Stop;
        if (wait == WaitOutcome::Timeout) {
            if (link_.idleHook != nullptr)
                link_.idleHook(link_.owner);
        } else if (wait != WaitOutcome::Ready) {
            return AttemptEnd::Pause;
        } else {
            const ssize_t got = ReadSome(socket, buffer_ + held_, kReceiveBufferSize - held_ - 1);
            if (got > 0) {
                held_ += static_cast<size_t>(got);
                buffer_[held_] = 0;
                if (!ConsumeFrames(socket))
                    return AttemptEnd::Pause;
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                return AttemptEnd::Pause;
            }
        }
        if (worker_.StopRequested())
            return AttemptEnd::Stop;
    }
}

// False when the connection must be dropped.
bool ClientLoop::ConsumeFrames(int socket) {
    switch (FrameReader(buffer_, held_, socket, true, DeliverToMessageHook, &link_)) {
    case FrameOutcome::NeedMore:
        return true;
    case FrameOutcome::ProtocolError:
        Report(DEVICE_EVENT_LINK_LOST);
        return false;
    case FrameOutcome::TooLong:
    case FrameOutcome::Refused:
        return false;
    }
    return false;
}

} // namespace

int LinkClientThread(WorkerThread* worker) {
    worker->SetRunning();
    auto* link = static_cast<SignalLink*>(worker->param);
    // The reader needs room for a complete frame and the zero put behind every read.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReceiveBufferSize]);
    if (link != nullptr && buffer != nullptr && !worker->StopRequested()) {
        ClientLoop loop(*worker, *link, buffer.get());
        loop.Run();
    }
    buffer.reset();
    worker->SetFinished();
    return 0;
}

} // namespace velanti
