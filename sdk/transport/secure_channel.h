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

enum class SecureWriteStep {
    Written,   // all of the bytes were taken
    WantWrite, // the socket is full: repeat with the same bytes once it takes more
    WantRead,  // the session must read first: repeat once the socket is readable
    Failed,    // the session failed; part of a record may be on the wire
};

// One SSL_write of all of `data` (the session takes all or nothing); the caller holds the
// socket's write lock (or the socket is not published yet). A write that wants to wait has taken
// the bytes into records already: it must be repeated with the same bytes, which may then sit at
// another address. `moved` (may be null) tells whether bytes went onto the socket meanwhile.
SecureWriteStep SecureWriteOnce(int socket, const void* data, size_t size, bool* moved);

// Ends the session of `socket`, if any, with a close_notify alert, waiting at most `waitMs` for
// room on the socket (with the socket's write lock let go meanwhile); the far end's alert is not
// waited for. Nothing is sent after the session failed, or while frames wait in the socket's
// outgoing queue (a connection too congested to take them ends without the alert rather than
// holding the close up).
void SecureCloseNotify(int socket, int waitMs);

// Frees the session of `socket`, if any. Called before the socket is closed, so a reused
// descriptor never finds a stale session.
void ReleaseSecureSocket(int socket);

} // namespace velanti
