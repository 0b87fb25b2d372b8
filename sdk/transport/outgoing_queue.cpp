#include "outgoing_queue.h"

#include "secure_channel.h"
#include "websocket_writer.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace velanti {
namespace {

using Clock = std::chrono::steady_clock;

// The frames of one connection that have not gone out whole. Over TLS the first one may have
// been handed to the session already (it said it wants to wait): it is then repeated with the
// same bytes. On a plain socket `headSent` of its bytes are on the wire.
struct OutgoingQueue {
    std::deque<std::vector<uint8_t>> frames;
    size_t headSent = 0;
    size_t waiting = 0; // bytes not yet on the wire (or not yet taken by the session)
    short waitsFor = 0; // POLLOUT, or POLLIN when the session must read first
    Clock::time_point lastProgress;
    ino_t identity = 0; // the socket's inode: a queue never passes to a reused descriptor
};

ino_t IdentityOf(int socket) {
    struct stat status {};
    return fstat(socket, &status) == 0 ? status.st_ino : 0;
}

std::mutex queuesLock;
std::unordered_map<int, OutgoingQueue> queues;

// Entries are only added and removed under the socket's write lock, so the pointer stays valid
// for a caller holding that lock. The link's close functions forget a socket's queue; one left
// by a descriptor closed some other way is dropped when its number comes back.
OutgoingQueue* FindQueue(int socket) {
    std::lock_guard lock(queuesLock);
    const auto found = queues.find(socket);
    if (found == queues.end())
        return nullptr;
    if (found->second.identity != IdentityOf(socket)) {
        queues.erase(found);
        return nullptr;
    }
    return &found->second;
}

OutgoingQueue* MakeQueue(int socket) {
    const ino_t identity = IdentityOf(socket);
    std::lock_guard lock(queuesLock);
    OutgoingQueue& made = queues[socket];
    made.identity = identity;
    return &made;
}

void ForgetQueue(int socket) {
    std::lock_guard lock(queuesLock);
    queues.erase(socket);
}

// A frame that left only in part has broken the stream for the far end: nothing written after
// it could be read correctly. The connection is shut down, so its loop drops it (and a client
// link connects again) instead of going on with a truncated frame.
HandOver Abandon(int socket) {
    shutdown(socket, SHUT_RDWR);
    ForgetQueue(socket);
    return HandOver::Failed;
}

enum class Progress { Done, Blocked, Failed };

// One non-blocking gathered send of `parts`, continued while the socket takes bytes. `sent`
// grows by what went out.
Progress SendParts(int socket, const iovec* parts, size_t count, size_t& sent) {
    std::vector<iovec> left(parts, parts + count);
    size_t first = 0;
    for (;;) {
        while (first < left.size() && left[first].iov_len == 0)
            ++first;
        if (first == left.size())
            return Progress::Done;
        msghdr message{};
        message.msg_iov = left.data() + first;
        message.msg_iovlen = left.size() - first;
        const ssize_t result = sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Progress::Blocked;
            return Progress::Failed;
        }
        sent += static_cast<size_t>(result);
        auto taken = static_cast<size_t>(result);
        while (first < left.size() && taken >= left[first].iov_len) {
            taken -= left[first].iov_len;
            ++first;
        }
        if (first < left.size()) {
            left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + taken;
            left[first].iov_len -= taken;
        }
    }
}

// Moves the queue on without waiting; false when the connection failed.
bool Drain(int socket, OutgoingQueue& queue, bool secure) {
    while (!queue.frames.empty()) {
        std::vector<uint8_t>& head = queue.frames.front();
        if (secure) {
            bool moved = false;
            const SecureWriteStep step = SecureWriteOnce(socket, head.data(), head.size(), &moved);
            if (moved)
                queue.lastProgress = Clock::now();
            if (step == SecureWriteStep::Failed)
                return false;
            if (step != SecureWriteStep::Written) {
                queue.waitsFor = step == SecureWriteStep::WantRead ? POLLIN : POLLOUT;
                return true;
            }
            queue.waiting -= head.size();
        } else {
            const iovec rest{head.data() + queue.headSent, head.size() - queue.headSent};
            size_t sent = 0;
            const Progress progress = SendParts(socket, &rest, 1, sent);
            if (sent > 0)
                queue.lastProgress = Clock::now();
            queue.headSent += sent;
            queue.waiting -= sent;
            if (progress == Progress::Failed)
                return false;
            if (progress == Progress::Blocked) {
                queue.waitsFor = POLLOUT;
                return true;
            }
            queue.headSent = 0;
        }
        queue.frames.pop_front();
        queue.lastProgress = Clock::now();
    }
    queue.waitsFor = 0;
    return true;
}

bool Stalled(const OutgoingQueue& queue) {
    return !queue.frames.empty() &&
           Clock::now() - queue.lastProgress >= std::chrono::milliseconds(kStallLimitMs);
}

// Copies `parts` from byte `from` on into one buffer; empty when there is no memory.
std::vector<uint8_t> CopyFrom(const iovec* parts, size_t count, size_t from, size_t total) {
    std::vector<uint8_t> bytes;
    try {
        bytes.reserve(total - from);
    } catch (const std::bad_alloc&) {
        return {};
    }
    size_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto* data = static_cast<const uint8_t*>(parts[i].iov_base);
        const size_t length = parts[i].iov_len;
        if (offset + length > from) {
            const size_t skip = from > offset ? from - offset : 0;
            bytes.insert(bytes.end(), data + skip, data + length);
        }
        offset += length;
    }
    return bytes;
}

} // namespace

HandOver SendOrQueueLocked(int socket, const iovec* parts, size_t count, size_t total) {
    const bool secure = IsSecureSocket(socket);
    OutgoingQueue* queue = FindQueue(socket);
    if (queue != nullptr && !queue->frames.empty()) {
        if (!Drain(socket, *queue, secure) || Stalled(*queue))
            return Abandon(socket);
    }
    const bool behindOthers = queue != nullptr && !queue->frames.empty();
    const size_t waiting = queue != nullptr ? queue->waiting : 0;
    if (total > kOutgoingQueueLimit || waiting > kOutgoingQueueLimit - total)
        return HandOver::Refused;
    if (total == 0)
        return HandOver::Accepted;

    size_t sent = 0;
    short waitsFor = POLLOUT;
    if (!behindOthers) {
        if (secure) {
            // TLS takes a frame as one buffer, so that it leaves as one record.
            const SecureWriteStep step = SecureWriteOnce(socket, parts[0].iov_base, total, nullptr);
            if (step == SecureWriteStep::Written)
                return HandOver::Accepted;
            if (step == SecureWriteStep::Failed)
                return Abandon(socket);
            // The session holds the frame's records now: it is repeated whole from the queue.
            waitsFor = step == SecureWriteStep::WantRead ? POLLIN : POLLOUT;
        } else {
            const Progress progress = SendParts(socket, parts, count, sent);
            if (progress == Progress::Done)
                return HandOver::Accepted;
            if (progress == Progress::Failed)
                return sent == 0 ? HandOver::Failed : Abandon(socket);
        }
    }
    // Once part of the frame is on the wire (or in the session's records), it must go out whole;
    // without memory to keep the rest, the stream is broken.
    const bool committed = sent > 0 || (secure && !behindOthers);
    std::vector<uint8_t> rest = CopyFrom(parts, count, sent, total);
    if (rest.size() != total - sent)
        return committed ? Abandon(socket) : HandOver::Refused;
    try {
        if (queue == nullptr)
            queue = MakeQueue(socket);
        if (queue->frames.empty()) {
            queue->lastProgress = Clock::now();
            queue->waitsFor = waitsFor;
            queue->headSent = 0;
        }
        queue->frames.push_back(std::move(rest));
    } catch (const std::bad_alloc&) {
        return committed ? Abandon(socket) : HandOver::Refused;
    }
    queue->waiting += total - sent;
    return HandOver::Accepted;
}

short FlushOutgoing(int socket) {
    if (socket < 0)
        return 0;
    std::lock_guard lock(SocketWriteLock(socket));
    OutgoingQueue* queue = FindQueue(socket);
    if (queue == nullptr || queue->frames.empty())
        return 0;
    if (!Drain(socket, *queue, IsSecureSocket(socket)) || Stalled(*queue)) {
        Abandon(socket);
        return 0;
    }
    return queue->waitsFor;
}

bool HasOutgoingLocked(int socket) {
    const OutgoingQueue* queue = FindQueue(socket);
    return queue != nullptr && !queue->frames.empty();
}

void DiscardOutgoingLocked(int socket) {
    ForgetQueue(socket);
}

} // namespace velanti
