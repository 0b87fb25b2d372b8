// TLS to Redis for a hiredis connection. Debian's hiredis (0.14) has no TLS of its own, so the
// connection is made to a Unix socket in a directory only this process's user can enter, and
// each connection accepted there is carried over TLS (Asio + OpenSSL, the peer's certificate
// verified against the CA and the host name) to the address last aimed at. One bridge per
// RedisClient, one connection at a time; runs on the I/O thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/ssl/context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velanti::platform {

class TlsBridge {
public:
    // nullptr with `error` set when the socket cannot be made.
    static std::unique_ptr<TlsBridge> Open(boost::asio::io_context& io,
                                           std::shared_ptr<boost::asio::ssl::context> tls,
                                           std::string host, std::string name, std::string& error);
    ~TlsBridge();
    TlsBridge(const TlsBridge&) = delete;
    TlsBridge& operator=(const TlsBridge&) = delete;

    // Where the next connection accepted goes; the last one, if any, is closed (hiredis is
    // about to make a new one, and the old one's handshake must not count for it).
    void Aim(std::string address, std::uint16_t port);
    // `secure` runs on the I/O thread once that connection's TLS handshake has succeeded (at
    // once, posted, when it already has); a failed one closes the connection instead.
    void WhenSecure(std::function<void()> secure);
    const std::string& Path() const { return path_; }

private:
    struct Pipe;
    TlsBridge(boost::asio::io_context& io, std::shared_ptr<boost::asio::ssl::context> tls,
              std::string host, std::string name);
    void Accept();
    void Secured();

    boost::asio::io_context& io_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::string host_;
    std::string name_;
    std::string dir_;
    std::string path_;
    boost::asio::local::stream_protocol::acceptor acceptor_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::shared_ptr<Pipe> current_;
    bool secured_ = false;
    std::function<void()> onSecure_;
    std::shared_ptr<bool> failing_ = std::make_shared<bool>(false); // warned once per outage
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velanti::platform
