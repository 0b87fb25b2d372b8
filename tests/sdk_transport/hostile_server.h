// A far end on 127.0.0.1 that misbehaves on purpose, plain or over TLS. It decides how every
// byte goes onto the wire, TLS records included: its session writes into memory and the script
// then sends those bytes whole, in part, or one at a time. Used by the slow-server tests and the
// link stall benchmark.
#pragma once

#include "loopback_certificate.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velanti::test {

// How long a far end waits for the link to connect.
inline constexpr std::chrono::milliseconds kAcceptPatience{5000};

class HostileServer {
public:
    // Plain when `certificate` is null; else a TLS server presenting it.
    explicit HostileServer(const LoopbackCertificate* certificate = nullptr);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    uint16_t Port() const { return port_; }
    bool Secure() const { return context_ != nullptr; }

    // Takes the next connection (closing the previous one); false when none came in time.
    bool Accept(std::chrono::milliseconds timeout);
    // Completes the TLS handshake (nothing to do when plain); false when it failed.
    bool Handshake();
    // Reads the upgrade request up to its blank line; false when it did not arrive in time.
    bool ReadRequest();
    // The bytes that carry `plaintext` on the wire: the text itself, or the TLS record(s) the
    // session makes of it (one record for a short text).
    std::string Wire(std::string_view plaintext);
    // Sends wire bytes as they are; false when the connection failed.
    bool SendRaw(std::string_view bytes);
    // Sends wire bytes one at a time, `gap` apart, until all are out, `stop` is set or the
    // connection fails.
    void Trickle(std::string_view bytes, std::chrono::milliseconds gap,
                 const std::atomic<bool>& stop);
    // Waits up to `duration`, returning early once `stop` is set.
    static void Idle(std::chrono::milliseconds duration, const std::atomic<bool>& stop);
    // Limits what the system buffers for the connections accepted from now on (SO_RCVBUF), so
    // that a far end that reads nothing stalls the link's sender soon.
    bool LimitReceiveBuffer(int bytes);
    // Reads `size` bytes of plaintext (decrypted over TLS); false when they did not arrive in
    // time or the connection ended first.
    bool ReadPlain(size_t size, std::string& out, std::chrono::milliseconds timeout);
    // True when the link closed the connection (end of stream or reset) in time; what arrives
    // first is read and dropped.
    bool WaitClosed(std::chrono::milliseconds timeout);
    // Closes the current connection without a TLS close (as a crash or a cut cable would).
    void Drop();

private:
    // Sends what the session wrote into memory; false when the connection failed.
    bool Flush();
    // Feeds bytes from the socket to the session; false on timeout or end of stream.
    bool Fill(std::chrono::steady_clock::time_point deadline);

    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    BIO* incoming_ = nullptr;  // owned by ssl_
    BIO* outgoing_ = nullptr;  // owned by ssl_
    std::string plainPending_; // received plaintext not read yet
};

// The 101 answer a link accepts, padded with a harmless field to `size` bytes (at least its
// natural length), so that a slow sender takes long enough over it.
std::string PaddedUpgradeAnswer(size_t size);

} // namespace velanti::test
