#include "lan_service.h"

#include "frame_reader.h"
#include "runtime/diagnostics.h"
#include "signal_link.h"
#include "socket_wait.h"
#include "websocket_handshake.h"
#include "websocket_writer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>

namespace velanti {
namespace {

constexpr int kWaitMs = 1000;
constexpr int kRebindPauseMs = 2000;
constexpr int kBacklog = 5;
constexpr int kSendTimeoutMs = 1000;
// After an accept that failed for want of descriptors or memory the listener stays readable;
// waiting a little keeps the loop from spinning on it.
constexpr int kAcceptBackoffMs = 100;

int DeliverToMessageHook(void* argument, uint8_t* payload, int length) {
    auto* link = static_cast<SignalLink*>(argument);
    return link->messageHook != nullptr ? link->messageHook(link->owner, payload, length) : 0;
}

// Every local IPv4 address, or the one named by VELANTI_LAN_BIND_ADDRESS; nothing when that
// name is not an IPv4 address (the service then never listens rather than listen too widely).
std::optional<in_addr> ReadBindAddress() {
    in_addr address{};
    const char* text = std::getenv("VELANTI_LAN_BIND_ADDRESS");
    if (text == nullptr || text[0] == '\0') {
        address.s_addr = htonl(INADDR_ANY);
        return address;
    }
    if (inet_pton(AF_INET, text, &address) != 1) {
        VELANTI_LOG("VELANTI_LAN_BIND_ADDRESS is not an IPv4 address: %s\n", text);
        return std::nullopt;
    }
    return address;
}

// The service loop of one LAN service link; runs on the link thread, which alone accepts,
// reads the client and calls the hooks.
class ServiceLoop {
public:
    ServiceLoop(WorkerThread& worker, SignalLink& link, uint8_t* buffer,
                std::optional<in_addr> bindAddress)
        : worker_(worker), link_(link), buffer_(buffer), bindAddress_(bindAddress) {}
    ~ServiceLoop() { CloseAll(); }
    ServiceLoop(const ServiceLoop&) = delete;
    ServiceLoop& operator=(const ServiceLoop&) = delete;

    void Run() {
        while (!worker_.StopRequested()) {
            listener_ = OpenListener();
            if (listener_ < 0) {
                if (PauseUnlessStopped(worker_, kRebindPauseMs))
                    return;
                continue;
            }
            SetKeepAlive(listener_);
            held_ = 0;
            Serve();
            // Whatever ended the serving, the next round starts from a fresh listener.
            CloseAll();
        }
    }

private:
    enum class Upgrade { Waiting, Refused, Done };

    int OpenListener();
    void Serve();
    void AcceptClient();
    bool ServeClient();
    Upgrade HandleUpgradeRequest(size_t searched);
    bool AnswerAndPublish(std::string_view answer);
    Upgrade Refuse(std::string_view answer);
    bool ConsumeFrames();

    void CloseClient() {
        const bool upgradedClientLeft = client_ >= 0 && upgraded_;
        if (client_ >= 0)
            CloseLinkSocket(link_.linkSocket, client_);
        client_ = -1;
        upgraded_ = false;
        held_ = 0;
        // The service's peers all came through this client, and it will not answer for them any
        // more: they are reported gone now rather than at the idle sweep. A stop leaves them to
        // the instance's teardown, which releases them without events.
        if (upgradedClientLeft && link_.clientGoneHook != nullptr && !worker_.StopRequested())
            link_.clientGoneHook(link_.owner);
    }

    void CloseAll() {
        CloseSocket(listener_);
        CloseClient();
    }

    WorkerThread& worker_;
    SignalLink& link_;
    uint8_t* buffer_;
    std::optional<in_addr> bindAddress_;
    size_t held_ = 0;
    int listener_ = -1;
    int client_ = -1;
    bool upgraded_ = false;
};

int ServiceLoop::OpenListener() {
    if (!bindAddress_ || link_.port <= 0 || link_.port > 65535)
        return -1;
    const int listener = MakeStreamSocket();
    if (listener < 0)
        return -1;
    // Listening again right after a client left must not wait for its old connection to age
    // out of TIME_WAIT.
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(link_.port));
    local.sin_addr = *bindAddress_;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        listen(listener, kBacklog) != 0) {
        int closing = listener;
        CloseSocket(closing);
        return -1;
    }
    return listener;
}

// Returns when the listener must be made again, or on a stop request.
void ServiceLoop::Serve() {
    for (;;) {
        if (worker_.StopRequested())
            return;
        // poll() skips the client's entry while there is none (-1), and the stop descriptor's
        // when the worker has none.
        pollfd waiters[3] = {
            {listener_, POLLIN, 0}, {client_, POLLIN, 0}, {worker_.stopFd, POLLIN, 0}};
        const int ready = poll(waiters, 3, kWaitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waiters[2].revents != 0)
            return; // a stop was requested
        if (ready == 0) {
            if (link_.idleHook != nullptr)
                link_.idleHook(link_.owner);
            continue;
        }
        if (waiters[0].revents != 0) {
            if ((waiters[0].revents & (POLLERR | POLLNVAL)) != 0)
                return;
            AcceptClient();
            continue;
        }
        if (client_ >= 0 && waiters[1].revents != 0 && !ServeClient())
            return;
    }
}

void ServiceLoop::AcceptClient() {
    const int accepted = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            PauseUnlessStopped(worker_, kAcceptBackoffMs);
        return;
    }
    // One client at a time: a newcomer replaces the current client, which is closed silently.
    // The newcomer is published to senders only once its upgrade has been answered.
    CloseClient();
    SetKeepAlive(accepted);
    SetNoDelay(accepted);
    client_ = accepted;
}

// False when the listener must be made again.
bool ServiceLoop::ServeClient() {
    const ssize_t got = ReadSome(client_, buffer_ + held_, kReceiveBufferSize - held_ - 1);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (got <= 0) {
        // Only this client's connection ends: making the listener anew would reset a client
        // that is already waiting in its backlog.
        CloseClient();
        return true;
    }
    const size_t searched = held_;
    held_ += static_cast<size_t>(got);
    buffer_[held_] = 0;
    if (!upgraded_ && (HandleUpgradeRequest(searched) != Upgrade::Done || held_ == 0))
        return true;
    return ConsumeFrames();
}

ServiceLoop::Upgrade ServiceLoop::HandleUpgradeRequest(size_t searched) {
    const std::string_view received(reinterpret_cast<const char*>(buffer_), held_);
    // Anything but a GET is refused as soon as its first bytes show it.
    constexpr std::string_view kMethod = "GET";
    const size_t shown = std::min(held_, kMethod.size());
    if (received.substr(0, shown) != kMethod.substr(0, shown))
        return Refuse(kBadRequestAnswer);
    // The checks run on the whole head: a request arriving in pieces is judged when complete.
    const std::optional<size_t> headLength = FindHeadEnd(buffer_, held_, searched);
    if (!headLength)
        return held_ > kMaxHandshakeHead ? Refuse(kBadRequestAnswer) : Upgrade::Waiting;

    const std::optional<std::string_view> key = ExtractUpgradeKey(received.substr(0, *headLength));
    if (!key)
        return Refuse(kBadRequestAnswer);
    char accept[kAcceptValueSize];
    if (!ComputeAcceptValue(*key, accept))
        return Refuse(kServerErrorAnswer);
    char answer[1024];
    const int length = FormatUpgradeAnswer(answer, sizeof answer, accept);
    if (length < 0 || !AnswerAndPublish(std::string_view(answer, static_cast<size_t>(length)))) {
        CloseClient();
        return Upgrade::Refused;
    }
    // Frames the client sent right behind its request stay for the frame reader.
    std::memmove(buffer_, buffer_ + *headLength, held_ - *headLength);
    held_ -= *headLength;
    upgraded_ = true;
    return Upgrade::Done;
}

// The 101 is the first thing the client reads: it is written under the socket's write lock and
// the connection is published to senders (offers and answers from core-library threads) only
// once it has gone out whole, so no frame can come before it or cut into it.
bool ServiceLoop::AnswerAndPublish(std::string_view answer) {
    std::lock_guard lock(SocketWriteLock(client_));
    if (!SendAllWithin(client_, answer.data(), answer.size(), kSendTimeoutMs))
        return false;
    link_.linkSocket.store(client_);
    return true;
}

ServiceLoop::Upgrade ServiceLoop::Refuse(std::string_view answer) {
    // Best effort: the connection is closed whether or not the answer went out. It was never
    // published, but the answer is written like every other write to a client.
    {
        std::lock_guard lock(SocketWriteLock(client_));
        SendAllWithin(client_, answer.data(), answer.size(), kSendTimeoutMs);
    }
    CloseClient();
    return Upgrade::Refused;
}

// False when the listener must be made again.
bool ServiceLoop::ConsumeFrames() {
    switch (FrameReader(buffer_, held_, client_, false, DeliverToMessageHook, &link_)) {
    case FrameOutcome::NeedMore:
        return true;
    case FrameOutcome::ProtocolError:
        // A close frame or a malformed one ends this client only; the listener stays.
        CloseClient();
        return true;
    case FrameOutcome::TooLong:
    case FrameOutcome::Refused:
        CloseClient();
        return false;
    }
    return false;
}

} // namespace

int LanServiceThread(WorkerThread* worker) {
    worker->SetRunning();
    auto* link = static_cast<SignalLink*>(worker->param);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kReceiveBufferSize]);
    if (link != nullptr && buffer != nullptr && !worker->StopRequested()) {
        // -1 means "no client" from here on: 0 is a descriptor like any other.
        link->linkSocket.store(-1);
        ServiceLoop loop(*worker, *link, buffer.get(), ReadBindAddress());
        loop.Run();
    }
    buffer.reset();
    worker->SetFinished();
    return 0;
}

} // namespace velanti
