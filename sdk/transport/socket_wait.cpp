#include "socket_wait.h"

#include "outgoing_queue.h"
#include "secure_channel.h"
#include "websocket_writer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velanti {
namespace {

using Clock = std::chrono::steady_clock;

// The longest a loop may go without looking at its worker's state.
constexpr int kSliceMs = 1000;
// A worker without a stop descriptor pauses in steps of this length, looking at its state
// between them.
constexpr int kPauseStepMs = 100;
// The longest a closing TLS link waits for room for its close_notify alert.
constexpr int kCloseNotifyWaitMs = 200;

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// poll() on one socket and a worker's stop descriptor, resumed after interruptions until
// `timeoutMs` has passed. Either may be -1 (poll() skips it). Ready with the socket's events in
// `revents`, Stopped when the stop descriptor is readable, Timeout, or Failed.
WaitOutcome PollOne(int socket, short events, int timeoutMs, short& revents, int stopFd = -1) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd waiters[2] = {{socket, events, 0}, {stopFd, POLLIN, 0}};
        const int result = poll(waiters, 2, RemainingMs(deadline));
        if (result < 0) {
            if (errno == EINTR)
                continue;
            return WaitOutcome::Failed;
        }
        if (waiters[1].revents != 0)
            return WaitOutcome::Stopped;
        if (result == 0)
            return WaitOutcome::Timeout;
        revents = waiters[0].revents;
        return WaitOutcome::Ready;
    }
}

} // namespace

bool PauseUnlessStopped(const WorkerThread& worker, int milliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (worker.StopRequested())
            return true;
        const int left = RemainingMs(deadline);
        if (left == 0)
            return false;
        const int step = worker.stopFd >= 0 ? left : std::min(left, kPauseStepMs);
        short revents = 0;
        if (PollOne(-1, 0, step, revents, worker.stopFd) == WaitOutcome::Failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kPauseStepMs)));
    }
}

WaitOutcome ConnectWithin(int socket, const sockaddr_in& address, int timeoutMs,
                          const WorkerThread& worker) {
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return WaitOutcome::Ready;
    if (errno != EINPROGRESS && errno != EINTR)
        return WaitOutcome::Failed;
    // An interrupted connect goes on in the background, like one in progress.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (worker.StopRequested())
            return WaitOutcome::Stopped;
        const int left = RemainingMs(deadline);
        if (left == 0)
            return WaitOutcome::Timeout;
        short revents = 0;
        const WaitOutcome wait =
            PollOne(socket, POLLOUT, std::min(left, kSliceMs), revents, worker.stopFd);
        if (wait == WaitOutcome::Timeout)
            continue;
        if (wait != WaitOutcome::Ready)
            return wait;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return WaitOutcome::Failed;
        return WaitOutcome::Ready;
    }
}

WaitOutcome WaitReadable(int socket, int timeoutMs, const WorkerThread& worker) {
    return WaitForEvents(socket, POLLIN, timeoutMs, worker);
}

WaitOutcome WaitForEvents(int socket, short events, int timeoutMs, const WorkerThread& worker) {
    short revents = 0;
    const WaitOutcome wait =
        PollOne(socket, events, std::min(timeoutMs, kSliceMs), revents, worker.stopFd);
    if (wait != WaitOutcome::Ready)
        return wait;
    // A hang-up or error counts as ready: the read that follows reports it.
    if ((revents & (events | POLLHUP | POLLERR)) != 0)
        return WaitOutcome::Ready;
    return WaitOutcome::Failed;
}

bool SendAllWithin(int socket, const void* data, size_t size, int timeoutMs) {
    if (IsSecureSocket(socket)) {
        // The session is used under the write lock; the wait for room happens outside it.
        for (;;) {
            SecureWriteStep step;
            {
                std::lock_guard lock(SocketWriteLock(socket));
                step = SecureWriteOnce(socket, data, size, nullptr);
            }
            if (step == SecureWriteStep::Written)
                return true;
            if (step == SecureWriteStep::Failed)
                return false;
            short revents = 0;
            const short events = step == SecureWriteStep::WantRead ? POLLIN : POLLOUT;
            if (PollOne(socket, events, timeoutMs, revents) != WaitOutcome::Ready)
                return false;
        }
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short revents = 0;
            if (PollOne(socket, POLLOUT, timeoutMs, revents) != WaitOutcome::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

ssize_t ReadSome(int socket, uint8_t* buffer, size_t size) {
    if (IsSecureSocket(socket))
        return SecureRead(socket, buffer, size);
    for (;;) {
        const ssize_t received = recv(socket, buffer, size, 0);
        if (received >= 0 || errno != EINTR)
            return received;
    }
}

int MakeStreamSocket() {
    const int made = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (made >= 0)
        SetNoDelay(made);
    return made;
}

void SetNoDelay(int socket) {
    const int on = 1;
    // Without it the link still works, only slower: the result is not an error to report.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void CloseLinkSocket(std::atomic<int>& slot, int socket) {
    if (socket < 0) {
        int expected = socket;
        slot.compare_exchange_strong(expected, -1);
        return;
    }
    // Withdrawn under the socket's write lock first: a sender that read the slot before finds it
    // changed once it holds the lock, and never writes to a closing, closed or reused descriptor.
    {
        std::lock_guard lock(SocketWriteLock(socket));
        int expected = socket;
        slot.compare_exchange_strong(expected, -1);
    }
    SecureCloseNotify(socket, kCloseNotifyWaitMs);
    shutdown(socket, SHUT_RDWR);
    std::lock_guard lock(SocketWriteLock(socket));
    DiscardOutgoingLocked(socket);
    ReleaseSecureSocket(socket);
    close(socket);
}

void CloseSocket(int& socket) {
    if (socket >= 0) {
        SecureCloseNotify(socket, kCloseNotifyWaitMs);
        {
            std::lock_guard lock(SocketWriteLock(socket));
            DiscardOutgoingLocked(socket);
        }
        ReleaseSecureSocket(socket);
        close(socket);
    }
    socket = -1;
}

} // namespace velanti
