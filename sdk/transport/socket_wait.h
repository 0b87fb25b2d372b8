// Bounded socket operations for the link loops. The waits of a loop also wait on its worker's
// stop descriptor, so a stop request ends them at once, also while connecting, waiting for an
// upgrade or pausing between attempts. Every wait is cut into slices of at most a second, after
// which the loop looks at its worker's state anyway.
#pragma once

#include "runtime/monotonic_clock.h"
#include "runtime/worker_thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>

namespace velanti {

enum class WaitOutcome {
    Ready,   // the operation completed (connected, readable, sent)
    Timeout, // the time limit passed first
    Failed,  // the socket reported an error
    Stopped, // the worker was asked to stop
};

// Pauses `milliseconds`. True when a stop was requested (then it returns at once).
bool PauseUnlessStopped(const WorkerThread& worker, int milliseconds);

// Connects the non-blocking `socket` to `address` within `timeoutMs`; Stopped as soon as
// `worker` is asked to stop.
WaitOutcome ConnectWithin(int socket, const sockaddr_in& address, int timeoutMs,
                          const WorkerThread& worker);

// Waits up to `timeoutMs` (at most one slice) until `socket` can be read or has ended, or until
// `worker` is asked to stop (Stopped). Interrupted waits are resumed with the time that remains.
WaitOutcome WaitReadable(int socket, int timeoutMs, const WorkerThread& worker);

// As WaitReadable, for the poll() `events` given (POLLIN, POLLOUT).
WaitOutcome WaitForEvents(int socket, short events, int timeoutMs, const WorkerThread& worker);

// Sends all of `data` on the non-blocking `socket` (through its TLS session when it has one),
// waiting at most `timeoutMs` for buffer space each time the socket is full. Partial sends and
// interrupted calls are continued.
bool SendAllWithin(int socket, const void* data, size_t size, int timeoutMs);

// One read (of decrypted bytes when the socket carries TLS); interrupted reads are retried.
// Returns what read() returns.
ssize_t ReadSome(int socket, uint8_t* buffer, size_t size);

// Makes a non-blocking, close-on-exec IPv4 TCP socket that sends without delay; -1 on failure.
int MakeStreamSocket();

// Turns off the Nagle delay (TCP_NODELAY). Signalling is a short exchange of small records, each
// written in one call: holding one back until the previous one is acknowledged only adds the far
// end's delayed-acknowledgement time to every step of a call's set-up.
void SetNoDelay(int socket);

// Withdraws the published connection from the senders first, then closes it (dropping the
// frames still waiting in its outgoing queue), so that a sender reading the slot afterwards sees
// -1 instead of a closed or reused descriptor.
void CloseLinkSocket(std::atomic<int>& slot, int socket);

// Closes `socket` when it is open (ending its TLS session with close_notify and freeing it) and
// sets it to -1.
void CloseSocket(int& socket);

} // namespace velanti
