/*
 * Relays one hiredis connection at a time between a Unix socket in a private temporary directory
 * and a TLS connection to Redis. Open creates the directory, listens on a socket in it and starts
 * Accept. Each accepted connection becomes a Pipe: it connects to the address last given to Aim,
 * verifies the server, then copies bytes both ways until either side closes. WhenSecure waits for
 * the current Pipe's handshake, which reaches Secured only if that Pipe is still current. Pipes
 * live as long as their pending handlers hold them. alive_ stops late handlers from touching a
 * destroyed bridge, and failing_, shared by all Pipes, limits warnings to one per outage.
 */
#include "cluster/tls_bridge.h"

#include "log.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velanti::platform {

namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Local = net::local::stream_protocol;

namespace {
// The TCP connection and TLS handshake together; hiredis's own connect time-out is shorter,
// so this only bounds a bridge whose hiredis side has already given up.
constexpr std::chrono::seconds kHandshakeTime{5};
} // namespace

// One hiredis connection carried over TLS; alive while a read or write is pending.
struct TlsBridge::Pipe : std::enable_shared_from_this<Pipe> {
    // plain is the accepted Unix-socket side that hiredis talks to; secure is the TCP-plus-TLS
    // side to Redis.
    Pipe(net::io_context& io, net::ssl::context& tls, Local::socket plain, std::string name,
         std::shared_ptr<bool> failing)
        : plain(std::move(plain)), secure(io, tls), timer(io), name(std::move(name)),
          failing(std::move(failing)) {}

    // Every handler holds shared_from_this, so the Pipe must already be owned by a shared_ptr, as
    // it is in Accept.
    void Start(const std::string& host, const std::string& address, std::uint16_t port,
               std::function<void()> secured) {
        boost::system::error_code ec;
        const auto ip = net::ip::make_address(address, ec);
        // A bad address closes the Unix side at once, so hiredis sees its connection dropped.
        if (ec)
            return Fail("bad address", ec);
        // Server Name Indication carries names only, never an address (RFC 6066 section 3).
        boost::system::error_code notIp;
        net::ip::make_address(host, notIp);
        if (notIp)
            SSL_set_tlsext_host_name(secure.native_handle(), host.c_str());
        // The handshake fails unless the certificate chain verifies and the certificate matches
        // host.
        secure.set_verify_mode(net::ssl::verify_peer);
        secure.set_verify_callback(net::ssl::host_name_verification(host));
        onSecured = std::move(secured);
        // The deadline covers both connect and handshake, and Secured cancels it. On expiry Close
        // runs first, so the failing operation's handler finds closed set and logs nothing.
        timer.expires_after(kHandshakeTime);
        timer.async_wait([self = shared_from_this()](boost::system::error_code wec) {
            if (!wec)
                self->Close();
        });
        VELANTI_PLATFORM_LOG(Debug, "redis %s: connecting to %s:%u for TLS", name.c_str(),
                             address.c_str(), static_cast<unsigned>(port));
        secure.next_layer().async_connect(
            Tcp::endpoint(ip, port), [self = shared_from_this()](boost::system::error_code cec) {
                if (cec)
                    return self->Fail("cannot connect", cec);
                VELANTI_PLATFORM_LOG(Debug, "redis %s: connected, TLS handshake",
                                     self->name.c_str());
                self->secure.async_handshake(net::ssl::stream_base::client,
                                             [self](boost::system::error_code hec) {
                                                 if (hec)
                                                     return self->Fail("TLS handshake failed", hec);
                                                 self->Secured();
                                             });
            });
    }

    // Bytes flow both ways from here on; the owner hears of it last, as it may send at once.
    void Secured() {
        timer.cancel();
        *failing = false;
        VELANTI_PLATFORM_LOG(Debug, "redis %s: TLS handshake done", name.c_str());
        PumpToServer();
        PumpToClient();
        // exchange empties onSecured, so it cannot run a second time.
        if (auto secured = std::exchange(onSecured, nullptr))
            secured();
    }

    // There is one buffer per direction, and the next read starts only after the last bytes are
    // written. So up is never overwritten while a write is in flight, and a slow side holds back
    // the other.
    void PumpToServer() {
        plain.async_read_some(net::buffer(up), [self = shared_from_this()](
                                                   boost::system::error_code ec, std::size_t n) {
            // End of file from hiredis, or any error, ends both directions, because Close shuts
            // both sockets.
            if (ec)
                return self->Close();
            net::async_write(self->secure, net::buffer(self->up.data(), n),
                             [self](boost::system::error_code wec, std::size_t) {
                                 if (wec)
                                     return self->Close();
                                 self->PumpToServer();
                             });
        });
    }

    // The mirror of PumpToServer, from Redis to hiredis through down.
    void PumpToClient() {
        secure.async_read_some(net::buffer(down), [self = shared_from_this()](
                                                      boost::system::error_code ec, std::size_t n) {
            if (ec)
                return self->Close();
            net::async_write(self->plain, net::buffer(self->down.data(), n),
                             [self](boost::system::error_code wec, std::size_t) {
                                 if (wec)
                                     return self->Close();
                                 self->PumpToClient();
                             });
        });
    }

    void Fail(const char* what, const boost::system::error_code& ec) {
        // Closed on purpose, the error is only the cancellation. Otherwise said once per
        // outage, as the client does; each retry after it at debug level.
        if (!closed) {
            // exchange returns the old flag, so only the first failure after a successful
            // handshake warns.
            if (!std::exchange(*failing, true))
                VELANTI_PLATFORM_LOG(Warn, "redis %s: %s: %s", name.c_str(), what,
                                     ec.message().c_str());
            else
                VELANTI_PLATFORM_LOG(Debug, "redis %s: %s: %s", name.c_str(), what,
                                     ec.message().c_str());
        }
        Close();
    }

    // Closing both ends makes hiredis see the connection lost and try again later.
    void Close() {
        // Set first, so handlers that fail because of this close log nothing.
        closed = true;
        boost::system::error_code ignored;
        timer.cancel();
        plain.close(ignored);
        secure.next_layer().close(ignored);
    }

    Local::socket plain;
    net::ssl::stream<Tcp::socket> secure;
    net::steady_timer timer;
    std::string name;
    std::shared_ptr<bool> failing; // the bridge's: a failure since the last handshake done
    bool closed = false;
    std::function<void()> onSecured;
    std::array<char, 16384> up{};
    std::array<char, 16384> down{};
};

TlsBridge::TlsBridge(net::io_context& io, std::shared_ptr<net::ssl::context> tls, std::string host,
                     std::string name)
    : io_(io), tls_(std::move(tls)), host_(std::move(host)), name_(std::move(name)), acceptor_(io) {
}

std::unique_ptr<TlsBridge> TlsBridge::Open(net::io_context& io,
                                           std::shared_ptr<net::ssl::context> tls, std::string host,
                                           std::string name, std::string& error) {
    std::unique_ptr<TlsBridge> bridge(
        new TlsBridge(io, std::move(tls), std::move(host), std::move(name)));
    const char* tmp = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, otherwise /tmp. mkdtemp replaces the XXXXXX in
    // place, so afterwards pattern names the created directory.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velanti-redis-XXXXXX";
    if (!mkdtemp(pattern.data())) { // mode 0700: other users cannot reach the socket
        error = "cannot make a directory for the Redis TLS socket: " +
                std::string(std::strerror(errno));
        return nullptr;
    }
    // Set right after creation so that every later failure leaves its removal to the destructor.
    bridge->dir_ = pattern;
    bridge->path_ = pattern + "/redis.sock";
    boost::system::error_code ec;
    // Each step runs only if the last succeeded, so ec carries the first error.
    bridge->acceptor_.open(Local(), ec);
    if (!ec)
        bridge->acceptor_.bind(Local::endpoint(bridge->path_), ec);
    if (!ec)
        bridge->acceptor_.listen(4, ec);
    if (ec) {
        error = "cannot listen on " + bridge->path_ + ": " + ec.message();
        return nullptr; // the destructor removes the directory
    }
    // Accept is started before returning, so hiredis can connect as soon as it has Path().
    bridge->Accept();
    return bridge;
}

TlsBridge::~TlsBridge() {
    *alive_ = false;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (current_)
        current_->Close();
    // The socket file is removed before the directory, because rmdir removes only an empty
    // directory.
    if (!path_.empty())
        ::unlink(path_.c_str());
    if (!dir_.empty())
        ::rmdir(dir_.c_str());
}

void TlsBridge::Aim(std::string address, std::uint16_t port) {
    // A new hiredis connection follows: the last one's handshake must not count for it.
    if (auto last = std::exchange(current_, nullptr))
        last->Close();
    address_ = std::move(address);
    port_ = port;
    // Cleared so that WhenSecure waits for the next Pipe's handshake, not for the one just closed.
    secured_ = false;
    onSecure_ = nullptr;
}

void TlsBridge::WhenSecure(std::function<void()> secure) {
    // When already secured, secure is posted so it never runs inside this call. Otherwise only one
    // waiter is held, and a later call replaces an earlier one.
    if (secured_)
        net::post(io_, std::move(secure));
    else
        onSecure_ = std::move(secure);
}

void TlsBridge::Secured() {
    secured_ = true;
    // Cleared before the call, so secure may call WhenSecure again.
    if (auto secure = std::exchange(onSecure_, nullptr))
        secure();
}

void TlsBridge::Accept() {
    acceptor_.async_accept(
        [this, alive = alive_](boost::system::error_code ec, Local::socket socket) {
            // operation_aborted means the acceptor was closed, so no new accept is started. Other
            // errors fall through and re-arm.
            if (!*alive || ec == net::error::operation_aborted)
                return;
            if (!ec) {
                // hiredis holds one connection at a time; a new one means the last is gone.
                if (current_)
                    current_->Close();
                // The Pipe keeps itself alive through its handlers. current_ holds it so that Aim,
                // a later accept or the destructor can close it.
                current_ = std::make_shared<Pipe>(io_, *tls_, std::move(socket), name_, failing_);
                // The callback compares a raw pointer instead of owning the Pipe. A Pipe that Aim
                // or a later accept has replaced therefore never marks the bridge secured.
                current_->Start(host_, address_, port_, [this, alive, pipe = current_.get()] {
                    if (*alive && current_.get() == pipe)
                        Secured();
                });
            }
            Accept();
        });
}

} // namespace velanti::platform
