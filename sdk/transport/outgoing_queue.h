// The outgoing queue of a link connection. A sender hands a frame over under the socket's write
// lock and returns at once: the frame goes out when nothing waits before it and the socket takes
// it, and whatever the socket does not take (the rest of a frame that went out in part included)
// waits here, in order, until the connection's loop, which polls for room while frames wait,
// moves it on. So no lock is ever held while the network is waited for, and frames never
// interleave or leave truncated.
#pragma once

#include <cstddef>
#include <sys/uio.h>

namespace velanti {

// The most bytes of frames one connection may have waiting unsent (1 MiB, some fifteen of the
// largest frames a far end accepts). A frame that would take its connection's waiting bytes
// beyond it is refused whole: nothing of it is sent.
inline constexpr size_t kOutgoingQueueLimit = size_t{1} << 20;

// How long frames may wait without a byte of them going out before the connection is given up
// (shut down, so that its loop drops it and a client link connects again).
inline constexpr int kStallLimitMs = 5000;

enum class HandOver {
    Accepted, // sent, or queued behind what waits
    Refused,  // the queue bound: nothing of the frame was sent, the connection is whole
    Failed,   // the socket failed or the queue stalled; shut down unless nothing had gone out
};

// Sends the frame gathered in `parts` (`total` bytes) on `socket`, through its TLS session when
// it has one, or queues what does not go out at once. The caller holds SocketWriteLock(socket).
HandOver SendOrQueueLocked(int socket, const iovec* parts, size_t count, size_t total);

// Moves the waiting frames of `socket` out as far as the socket takes them, without waiting.
// Takes the socket's write lock. Returns the poll() events the queue now waits for (POLLOUT, or
// POLLIN when the TLS session has to read first), 0 when nothing waits. A connection that failed
// or whose queue made no progress for kStallLimitMs is shut down (then 0).
short FlushOutgoing(int socket);

// Whether frames wait unsent on `socket`. The caller holds its write lock.
bool HasOutgoingLocked(int socket);

// Forgets the waiting frames of `socket`, which is being closed, so that a reused descriptor
// starts with an empty queue. The caller holds the write lock (or the socket is not published).
void DiscardOutgoingLocked(int socket);

} // namespace velanti
