#include "lan_service.h"

#include "frame_reader.h"
#include "lan_upgrade_gate.h"
#include "outgoing_queue.h"
#include "pending_upgrades.h"
#include "runtime/diagnostics.h"
#include "runtime/secret_text.h"
#include "signal_link.h"
#include "socket_wait.h"
#include "websocket_handshake.h"
#include "websocket_writer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>

namespace velanti {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 1000;
constexpr auto kIdleInterval = std::chrono::milliseconds(kWaitMs);
constexpr int kRebindPauseMs = 2000;
constexpr int kBacklog = 5;
// Answers are a few hundred bytes on a connection that has sent nothing yet: they never find its
// buffer full unless the far end stopped reading long ago.
constexpr int kSendTimeoutMs = 1000;
// After an accept that failed for want of descriptors or memory the listener stays readable;
// waiting a little keeps the loop from spinning on it.
constexpr int kAcceptBackoffMs = 100;
// Listener, client, stop descriptor, then the pending upgrades.
constexpr size_t kFixedWaiters = 3;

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
// reads the client and the connections still upgrading, and calls the hooks.
//
// The client is the one connection whose upgrade was completed and authorised last; it alone is
// published to senders and feeds the message hook. Every other accepted connection waits in
// `pending_` until its request head has been judged: only an accepted upgrade takes the client's
// place (and the client-gone hook runs for the one it replaces). Nothing else a connection does
// before that reaches the client, its calls or the hooks.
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
    int OpenListener();
    void Serve();
    int WaitTimeoutMs(Clock::time_point now) const;
    void RunIdleHookWhenDue(Clock::time_point now);
    void AcceptNewcomer();
    bool ServeClient();
    bool ServePending(size_t index);
    bool Promote(size_t index, size_t headLength, std::string_view acceptKey);
    void Refuse(size_t index, const LanUpgradeDecision& decision);
    LanUpgradeDecision Judge(std::string_view head) const;
    bool ConsumeFrames();

    void CloseClient() {
        const bool clientLeft = client_ >= 0;
        if (client_ >= 0)
            CloseLinkSocket(link_.linkSocket, client_);
        client_ = -1;
        held_ = 0;
        // The service's peers all came through this client, and it will not answer for them any
        // more: they are reported gone now rather than at the idle sweep. A stop leaves them to
        // the instance's teardown, which releases them without events.
        if (clientLeft && link_.clientGoneHook != nullptr && !worker_.StopRequested())
            link_.clientGoneHook(link_.owner);
    }

    void CloseAll() {
        CloseSocket(listener_);
        pending_.CloseAll();
        CloseClient();
    }

    WorkerThread& worker_;
    SignalLink& link_;
    uint8_t* buffer_; // the client's received bytes
    std::optional<in_addr> bindAddress_;
    size_t held_ = 0;
    int listener_ = -1;
    int client_ = -1; // upgraded and published, or -1
    PendingUpgrades pending_;
    Clock::time_point lastIdle_ = Clock::now();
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

int ServiceLoop::WaitTimeoutMs(Clock::time_point now) const {
    auto wait = std::chrono::milliseconds(kWaitMs);
    if (const std::optional<Clock::time_point> deadline = pending_.NearestDeadline()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
}

// The idle hook (the peer expiry sweep) runs once a second, whether or not connections keep the
// loop busy meanwhile: a stream of connection attempts must not hold back the sweep.
void ServiceLoop::RunIdleHookWhenDue(Clock::time_point now) {
    if (now - lastIdle_ < kIdleInterval)
        return;
    lastIdle_ = now;
    if (link_.idleHook != nullptr)
        link_.idleHook(link_.owner);
}

// Returns when the listener must be made again, or on a stop request.
void ServiceLoop::Serve() {
    std::vector<pollfd> waiters;
    for (;;) {
        if (worker_.StopRequested())
            return;
        pending_.CloseExpired(Clock::now());
        // poll() skips the client's entry while there is none (-1), and the stop descriptor's
        // when the worker has none.
        // The client's waiting frames move on first; while some wait, room for them wakes the
        // loop too, and the next round moves them on.
        const auto clientEvents = static_cast<short>(POLLIN | FlushOutgoing(client_));
        waiters.assign(
            {{listener_, POLLIN, 0}, {client_, clientEvents, 0}, {worker_.stopFd, POLLIN, 0}});
        for (size_t i = 0; i < pending_.Size(); ++i)
            waiters.push_back({pending_[i].socket, POLLIN, 0});
        const int ready = poll(waiters.data(), waiters.size(), WaitTimeoutMs(Clock::now()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waiters[2].revents != 0)
            return; // a stop was requested
        RunIdleHookWhenDue(Clock::now());
        if (ready == 0)
            continue;
        if ((waiters[0].revents & (POLLERR | POLLNVAL)) != 0)
            return;
        if (client_ >= 0 && (waiters[1].revents & ~POLLOUT) != 0 && !ServeClient())
            return;
        // From the last to the first: judging one removes it, and the ones before it keep the
        // index their waiter has.
        for (size_t i = waiters.size() - kFixedWaiters; i-- > 0;) {
            if (waiters[kFixedWaiters + i].revents != 0 && !ServePending(i))
                return;
        }
        if (waiters[0].revents != 0)
            AcceptNewcomer();
    }
}

void ServiceLoop::AcceptNewcomer() {
    const int accepted = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            PauseUnlessStopped(worker_, kAcceptBackoffMs);
        return;
    }
    SetKeepAlive(accepted);
    SetNoDelay(accepted);
    pending_.Add(accepted, Clock::now());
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
    held_ += static_cast<size_t>(got);
    buffer_[held_] = 0;
    return ConsumeFrames();
}

LanUpgradeDecision ServiceLoop::Judge(std::string_view head) const {
    const int64_t now = std::time(nullptr);
    if (link_.lanKey == nullptr)
        return JudgeLanUpgrade(head, {}, now);
    return link_.lanKey->Read(
        [&](std::string_view lanKey) { return JudgeLanUpgrade(head, lanKey, now); });
}

// Reads what a connection still upgrading sent and judges its request once the head is
// complete. False when the listener must be made again.
bool ServiceLoop::ServePending(size_t index) {
    PendingUpgrade& entry = pending_[index];
    const size_t searched = entry.held;
    const ssize_t got = ReadSome(entry.socket, entry.bytes.get() + entry.held,
                                 PendingUpgrades::kHeadCapacity - entry.held);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (got <= 0) {
        pending_.Close(index); // it left before its request was complete
        return true;
    }
    entry.held += static_cast<size_t>(got);
    entry.bytes[entry.held] = 0;
    const std::string_view received(reinterpret_cast<const char*>(entry.bytes.get()), entry.held);
    // Anything but a GET is refused as soon as its first bytes show it.
    constexpr std::string_view kMethod = "GET";
    const size_t shown = std::min(entry.held, kMethod.size());
    LanUpgradeDecision notUpgrade;
    notUpgrade.reason = "not a WebSocket upgrade request";
    if (received.substr(0, shown) != kMethod.substr(0, shown)) {
        Refuse(index, notUpgrade);
        return true;
    }
    // The checks run on the whole head: a request arriving in pieces is judged when complete.
    const std::optional<size_t> headLength = FindHeadEnd(entry.bytes.get(), entry.held, searched);
    if (!headLength) {
        if (entry.held >= PendingUpgrades::kHeadCapacity)
            Refuse(index, notUpgrade);
        return true;
    }
    const LanUpgradeDecision decision = Judge(received.substr(0, *headLength));
    if (decision.verdict != LanUpgradeVerdict::Accept) {
        Refuse(index, decision);
        return true;
    }
    return Promote(index, *headLength, decision.key);
}

// The newcomer's upgrade is accepted: its 101 goes out, then it takes the current client's place
// and is published. Nothing reaches a newcomer before its answer: it is published to senders
// (offers and answers from core-library threads) only once the answer has gone out whole.
// False when the listener must be made again.
bool ServiceLoop::Promote(size_t index, size_t headLength, std::string_view acceptKey) {
    PendingUpgrade& entry = pending_[index];
    char accept[kAcceptValueSize];
    if (!ComputeAcceptValue(acceptKey, accept)) {
        {
            std::lock_guard lock(SocketWriteLock(entry.socket));
            SendAllWithin(entry.socket, kServerErrorAnswer.data(), kServerErrorAnswer.size(),
                          kSendTimeoutMs);
        }
        pending_.Close(index);
        return true;
    }
    char answer[1024];
    const int length = FormatUpgradeAnswer(answer, sizeof answer, accept);
    bool answered = false;
    if (length >= 0) {
        std::lock_guard lock(SocketWriteLock(entry.socket));
        answered = SendAllWithin(entry.socket, answer, static_cast<size_t>(length), kSendTimeoutMs);
    }
    if (!answered) {
        pending_.Close(index);
        return true;
    }
    // Frames the newcomer sent right behind its request stay for the frame reader.
    const size_t behind = entry.held - headLength;
    CloseClient(); // one client at a time: the newcomer replaces it
    std::memcpy(buffer_, entry.bytes.get() + headLength, behind);
    held_ = behind;
    buffer_[held_] = 0;
    client_ = pending_.Release(index);
    link_.linkSocket.store(client_);
    return held_ == 0 || ConsumeFrames();
}

void ServiceLoop::Refuse(size_t index, const LanUpgradeDecision& decision) {
    PendingUpgrade& entry = pending_[index];
    const std::string_view answer = LanUpgradeRefusal(decision);
    VELANTI_LOG("LAN upgrade from %s refused (%.3s): %s\n", entry.peer, answer.data() + 9,
                decision.reason);
    // Best effort: the connection is closed whether or not the answer went out. It was never
    // published, but the answer is written like every other write to a connection.
    {
        std::lock_guard lock(SocketWriteLock(entry.socket));
        SendAllWithin(entry.socket, answer.data(), answer.size(), kSendTimeoutMs);
    }
    pending_.Close(index);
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
