// TLS on a client link's socket (OpenSSL). A link socket that has finished SecureConnect carries
// TLS until it is closed: ReadSome, SendAllWithin and the frame writer find its session by the
// socket number and go through it, so the loop and the senders keep working on plain socket
// numbers.
//
// One OpenSSL session must never be used by two threads at once. The link thread reads and
// writers write frames, so every use of a session after the handshake happens under the
// socket's write lock (SocketWriteLock); the handshake runs before the socket is published.
#pragma once

#include "runtime/worker_thread.h"
#include "socket_wait.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace velanti {

// Names a file of extra trusted certificates (PEM) for platforms whose certificate comes from a
// private authority; read at each connection attempt.
inline constexpr const char* kCaFileVariable = "VELANTI_CA_FILE";

// Runs the TLS client handshake on the connected non-blocking `socket` within `timeoutMs`:
// server name indication with `host` (unless it is an IP address), the chain verified against
// the system's trust store and the file named by VELANTI_CA_FILE, and the certificate checked
// for `host` (a DNS name, or an IP address entry for a dotted address). Ready: the socket now
// carries TLS. Otherwise `reason` says why (Failed, Timeout) and nothing stays attached.
WaitOutcome SecureConnect(int socket, const char* host, int timeoutMs, const WorkerThread& worker,
                          char* reason, size_t reasonSize);

// Whether `socket` carries TLS.
bool IsSecureSocket(int socket);

// Reads decrypted bytes like recv(): > 0 bytes, 0 at the end of the connection, -1 with errno
// (EAGAIN/EWOULDBLOCK when no whole record is there yet). Takes the socket's write lock.
ssize_t SecureRead(int socket, uint8_t* buffer, size_t size);

// Whether a read can go on without waiting for the socket: the last read returned data and the
// session still holds bytes. False after a read that ended with EAGAIN, even when the session
// holds the first part of an incomplete record: only the socket can complete it.
bool SecureHasBufferedInput(int socket);

// The poll() events the next read must wait for: POLLOUT when the session's last read has to
// send first (a reply it owes the far end), else POLLIN.
short SecureReadWaitEvents(int socket);

// Writes all of `data` through the session; the caller holds the socket's write lock (or the
// socket is not published yet). Waits at most `stallMs` each time the socket is full. False
// when the session failed or stalled: part of a record may then be on the wire, so the
// connection cannot be used any more.
bool SecureWriteLocked(int socket, const void* data, size_t size, int stallMs);

// Ends the session of `socket`, if any, with a close_notify alert, waiting at most `waitMs` for
// room on the socket; the far end's alert is not waited for. Nothing is sent after the session
// failed, or when a sender holds the socket's write lock (a connection too congested to take a
// frame ends without the alert rather than holding the close up).
void SecureCloseNotify(int socket, int waitMs);

// Frees the session of `socket`, if any. Called before the socket is closed, so a reused
// descriptor never finds a stale session.
void ReleaseSecureSocket(int socket);

} // namespace velanti
