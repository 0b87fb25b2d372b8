#include "secure_channel.h"

#include "link_client.h"
#include "outgoing_queue.h"
#include "runtime/diagnostics.h"
#include "websocket_writer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unordered_map>

namespace velanti {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSliceMs = 1000;

// ---- The socket BIO --------------------------------------------------------------------------
// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE when the far end has gone;
// a library must not kill its host process for that. This one sends with MSG_NOSIGNAL.

int SocketOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int BioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t sent = send(SocketOf(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return -1;
    }
}

int BioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t got = recv(SocketOf(bio), data, static_cast<size_t>(size), 0);
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return -1;
    }
}

long BioControl(BIO* bio, int command, long, void* pointer) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1; // nothing is buffered here
    case BIO_C_GET_FD:
        if (pointer != nullptr)
            *static_cast<int*>(pointer) = SocketOf(bio);
        return SocketOf(bio);
    default:
        return 0;
    }
}

const BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const kMethod = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                         "velanti link socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, BioWrite);
            BIO_meth_set_read(made, BioRead);
            BIO_meth_set_ctrl(made, BioControl);
        }
        return made;
    }();
    return kMethod;
}

BIO* MakeSocketBio(int socket) {
    const BIO_METHOD* method = SocketMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) {
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
        BIO_set_init(bio, 1);
    }
    return bio;
}

// ---- Client context --------------------------------------------------------------------------

// The last error on this thread's OpenSSL queue as text; the queue is left empty, so no stale
// error reaches another OpenSSL user on the same thread (the core library's DTLS, for one).
std::string TakeErrorText() {
    const unsigned long error = ERR_peek_last_error();
    std::string text;
    if (error != 0) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    return text;
}

// One client context per value of VELANTI_CA_FILE, so the trust store is loaded once and a
// changed variable takes effect at the next attempt. Sessions hold their own reference.
class ClientContexts {
public:
    // A new reference to the context for the current trust settings, or null with `reason`.
    SSL_CTX* Acquire(std::string& reason) {
        const char* named = std::getenv(kCaFileVariable);
        const std::string caFile = named != nullptr ? named : "";
        std::lock_guard lock(mutex_);
        if (context_ == nullptr || caFile != caFile_) {
            SSL_CTX* made = Make(caFile, reason);
            if (made == nullptr)
                return nullptr;
            if (context_ != nullptr)
                SSL_CTX_free(context_);
            context_ = made;
            caFile_ = caFile;
        }
        SSL_CTX_up_ref(context_);
        return context_;
    }

private:
    static SSL_CTX* Make(const std::string& caFile, std::string& reason) {
        ERR_clear_error();
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (context == nullptr) {
            reason = "no TLS context: " + TakeErrorText();
            return nullptr;
        }
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        // A write that waited for buffer space is retried with the same bytes, but the frame
        // buffer is the writer's own; the mode keeps OpenSSL from insisting on its address.
        SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (SSL_CTX_set_default_verify_paths(context) != 1)
            VELANTI_LOG("TLS: the system's trust store could not be loaded: %s\n",
                        TakeErrorText().c_str());
        if (!caFile.empty() &&
            SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
            // Not fatal: the platform may still have a certificate the system trusts.
            VELANTI_LOG("TLS: %s=%s could not be loaded: %s\n", kCaFileVariable, caFile.c_str(),
                        TakeErrorText().c_str());
        }
        ERR_clear_error();
        return context;
    }

    std::mutex mutex_;
    SSL_CTX* context_ = nullptr;
    std::string caFile_;
};

ClientContexts& Contexts() {
    // Never destroyed: link threads of instances the application did not release may still use
    // it while the process exits.
    static auto* contexts = new ClientContexts;
    return *contexts;
}

// ---- Sessions by socket ----------------------------------------------------------------------

// A session and what its last read ended on. After SSL_ERROR_WANT_READ OpenSSL has taken every
// byte the socket had: whatever SSL_has_pending says (it also counts the first part of a record
// still incomplete), only new bytes on the socket can move the session on.
struct Session {
    SSL* ssl = nullptr;
    int readWaitsFor = 0; // 0, SSL_ERROR_WANT_READ or SSL_ERROR_WANT_WRITE
    // A read or write failed for good: OpenSSL must not be asked for a close_notify then.
    bool failed = false;
};

std::mutex sessionsLock;
std::unordered_map<int, Session> tlsSessions;

Session* FindSessionEntry(int socket) {
    if (socket < 0)
        return nullptr;
    std::lock_guard lock(sessionsLock);
    const auto found = tlsSessions.find(socket);
    // Entries are only added and removed under the socket's write lock or before the socket is
    // published, so the pointer stays valid for a caller holding that lock.
    return found != tlsSessions.end() ? &found->second : nullptr;
}

SSL* FindSession(int socket) {
    const Session* session = FindSessionEntry(socket);
    return session != nullptr ? session->ssl : nullptr;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// Waits for what the session asked for (SSL_ERROR_WANT_READ or _WRITE); poll's result.
// Also returns when a worker's stop descriptor (-1: none) becomes readable; the caller then
// finds the stop request.
int WaitForSession(int socket, int sslError, int timeoutMs, int stopFd = -1) {
    pollfd waiters[2] = {
        {socket, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0},
        {stopFd, POLLIN, 0}};
    for (;;) {
        const int result = poll(waiters, 2, timeoutMs);
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

void FormatReason(char* reason, size_t size, const char* text) {
    if (reason != nullptr && size > 0)
        FormatBounded(reason, size, "%s", text);
}

// Why a handshake failed, in words: the verification result says more than the error queue.
std::string HandshakeFailure(SSL* ssl, int sslError) {
    const long verified = SSL_get_verify_result(ssl);
    std::string queued = TakeErrorText();
    if (verified != X509_V_OK)
        return std::string("certificate verification failed: ") +
               X509_verify_cert_error_string(verified);
    if (!queued.empty())
        return queued;
    if (sslError == SSL_ERROR_SYSCALL || sslError == SSL_ERROR_ZERO_RETURN)
        return "the connection ended during the handshake";
    return "handshake failed (error " + std::to_string(sslError) + ")";
}

// Sets server name indication and the name the certificate must carry.
bool ExpectHost(SSL* ssl, const char* host) {
    if (IsDottedIpv4(host))
        // RFC 6066 §3: no IP addresses in server name indication; the certificate needs an IP
        // address entry instead of a DNS name.
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
    return SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
}

} // namespace

WaitOutcome SecureConnect(int socket, const char* host, int timeoutMs, const WorkerThread& worker,
                          char* reason, size_t reasonSize) {
    std::string why;
    SSL_CTX* context = Contexts().Acquire(why);
    if (context == nullptr) {
        FormatReason(reason, reasonSize, why.c_str());
        return WaitOutcome::Failed;
    }
    ERR_clear_error();
    SSL* ssl = SSL_new(context);
    SSL_CTX_free(context); // the session holds its own reference
    BIO* bio = ssl != nullptr ? MakeSocketBio(socket) : nullptr;
    if (bio == nullptr) {
        FormatReason(reason, reasonSize, "no memory for a TLS session");
        SSL_free(ssl);
        ERR_clear_error();
        return WaitOutcome::Failed;
    }
    SSL_set_bio(ssl, bio, bio);
    if (host == nullptr || host[0] == '\0' || !ExpectHost(ssl, host)) {
        FormatReason(reason, reasonSize, "the host name cannot be checked");
        SSL_free(ssl);
        ERR_clear_error();
        return WaitOutcome::Failed;
    }
    SSL_set_connect_state(ssl);

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int result = SSL_do_handshake(ssl);
        if (result == 1)
            break;
        const int sslError = SSL_get_error(ssl, result);
        WaitOutcome outcome = WaitOutcome::Failed;
        if (sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            const int left = RemainingMs(deadline);
            if (worker.StopRequested())
                outcome = WaitOutcome::Stopped;
            else if (left == 0)
                outcome = WaitOutcome::Timeout;
            else if (WaitForSession(socket, sslError, std::min(left, kSliceMs), worker.stopFd) >= 0)
                continue;
        }
        if (outcome == WaitOutcome::Timeout)
            FormatReason(reason, reasonSize, "no handshake answer in time");
        else if (outcome == WaitOutcome::Failed)
            FormatReason(reason, reasonSize, HandshakeFailure(ssl, sslError).c_str());
        SSL_free(ssl);
        ERR_clear_error();
        return outcome;
    }
    std::lock_guard lock(sessionsLock);
    if (const auto stale = tlsSessions.find(socket); stale != tlsSessions.end())
        SSL_free(stale->second.ssl); // a descriptor closed without release: never used again
    tlsSessions[socket] = Session{ssl, 0};
    return WaitOutcome::Ready;
}

bool IsSecureSocket(int socket) {
    return FindSession(socket) != nullptr;
}

ssize_t SecureRead(int socket, uint8_t* buffer, size_t size) {
    std::lock_guard writing(SocketWriteLock(socket));
    Session* session = FindSessionEntry(socket);
    if (session == nullptr) {
        errno = EBADF;
        return -1;
    }
    SSL* ssl = session->ssl;
    ERR_clear_error();
    const int got = SSL_read(ssl, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (got > 0) {
        session->readWaitsFor = 0;
        return got;
    }
    const int sslError = SSL_get_error(ssl, got);
    ERR_clear_error();
    session->readWaitsFor = 0;
    switch (sslError) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        // Part of a record, or a record that carried no data (a session ticket): the socket
        // has to be waited on before the next read.
        session->readWaitsFor = sslError;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0; // the far end closed the session
    default:
        session->failed = true;
        errno = ECONNRESET;
        return -1;
    }
}

bool SecureHasBufferedInput(int socket) {
    std::lock_guard writing(SocketWriteLock(socket));
    const Session* session = FindSessionEntry(socket);
    return session != nullptr && session->readWaitsFor == 0 && SSL_has_pending(session->ssl) == 1;
}

short SecureReadWaitEvents(int socket) {
    std::lock_guard writing(SocketWriteLock(socket));
    const Session* session = FindSessionEntry(socket);
    return session != nullptr && session->readWaitsFor == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
}

SecureWriteStep SecureWriteOnce(int socket, const void* data, size_t size, bool* moved) {
    if (moved != nullptr)
        *moved = false;
    Session* session = FindSessionEntry(socket);
    if (session == nullptr || size > INT_MAX || session->failed)
        return SecureWriteStep::Failed;
    if (size == 0)
        return SecureWriteStep::Written;
    SSL* ssl = session->ssl;
    const uint64_t before = BIO_number_written(SSL_get_wbio(ssl));
    ERR_clear_error();
    // Without SSL_MODE_ENABLE_PARTIAL_WRITE a write succeeds only once all of it is taken.
    const int written = SSL_write(ssl, data, static_cast<int>(size));
    const int sslError = written > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, written);
    ERR_clear_error();
    if (moved != nullptr)
        *moved = BIO_number_written(SSL_get_wbio(ssl)) != before;
    switch (sslError) {
    case SSL_ERROR_NONE:
        return SecureWriteStep::Written;
    case SSL_ERROR_WANT_WRITE:
        return SecureWriteStep::WantWrite;
    case SSL_ERROR_WANT_READ:
        return SecureWriteStep::WantRead;
    default:
        session->failed = true;
        return SecureWriteStep::Failed;
    }
}

void SecureCloseNotify(int socket, int waitMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int sslError = SSL_ERROR_NONE;
        {
            std::lock_guard writing(SocketWriteLock(socket));
            Session* session = FindSessionEntry(socket);
            if (session == nullptr || session->failed || HasOutgoingLocked(socket))
                return;
            ERR_clear_error();
            // 0: the alert is out (the far end's is not waited for); 1: both are.
            const int result = SSL_shutdown(session->ssl);
            if (result < 0)
                sslError = SSL_get_error(session->ssl, result);
            ERR_clear_error();
        }
        const int left = RemainingMs(deadline);
        if (sslError != SSL_ERROR_WANT_WRITE || left == 0 ||
            WaitForSession(socket, sslError, left) <= 0)
            return;
    }
}

void ReleaseSecureSocket(int socket) {
    SSL* ssl = nullptr;
    {
        std::lock_guard lock(sessionsLock);
        const auto found = tlsSessions.find(socket);
        if (found == tlsSessions.end())
            return;
        ssl = found->second.ssl;
        tlsSessions.erase(found);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

} // namespace velanti
