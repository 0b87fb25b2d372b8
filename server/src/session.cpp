#include "session.h"

#include "log.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <vector>

namespace velanti::platform {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

using PlainStream = beast::tcp_stream;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;

// What abort_session needs of either session type.
class AbortableLink : public Link {
public:
    virtual void abort() = 0;
};

// One session type per transport: WebSocket over TCP, or over TLS over TCP.
template <class Transport>
class Session final : public AbortableLink,
                      public std::enable_shared_from_this<Session<Transport>> {
public:
    using std::enable_shared_from_this<Session<Transport>>::shared_from_this;

    template <class... TransportArgs>
    Session(SessionOwner& owner, const SessionLimits& limits, TransportArgs&&... transport)
        : ws_(std::forward<TransportArgs>(transport)...), owner_(owner), limits_(limits) {
        beast::error_code ec;
        const auto ep = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
        remote_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    void start() {
        auto& tcp_layer = beast::get_lowest_layer(ws_);
        beast::error_code ignored; // a socket already reset fails in the upgrade instead
        tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
        if constexpr (std::is_same_v<Transport, SecureStream>) {
            // The TLS handshake comes first, bounded like the upgrade that follows it.
            tcp_layer.expires_after(limits_.handshake_timeout);
            ws_.next_layer().async_handshake(
                net::ssl::stream_base::server,
                [self = shared_from_this()](beast::error_code ec) { self->on_handshake(ec); });
        } else {
            upgrade();
        }
    }

    void upgrade() {
        // The WebSocket layer runs its own timers; the TCP layer's would cut idle links.
        beast::get_lowest_layer(ws_).expires_never();

        // RFC 6455 section 5.5.2: a ping must be answered by a pong. Beast pings every half
        // idle time and fails the pending read when a half-period after a ping passes with no
        // data at all, so a vanished peer is gone within idle_timeout.
        websocket::stream_base::timeout t{};
        t.handshake_timeout = limits_.handshake_timeout;
        t.idle_timeout = limits_.idle_timeout;
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(beast::http::field::server, "velanti-platform");
        }));
        ws_.read_message_max(max_record_size);
        ws_.binary(true);
        ws_.auto_fragment(false);
        ws_.async_accept(
            [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
    }

    void send(Bytes record) override {
        if (state_ != State::open)
            return;
        if (queued_bytes_ + record.size() > limits_.max_queue_bytes) {
            VLOG(warn, "%s: send queue over %zu bytes, dropping the link", remote_.c_str(),
                 limits_.max_queue_bytes);
            abort();
            return;
        }
        queued_bytes_ += record.size();
        queue_.push_back(std::move(record));
        if (!writing_)
            write_next();
    }

    void close() override {
        if (state_ != State::open)
            return;
        state_ = State::closing;
        report_closed();
        if (!writing_)
            send_close();
    }

    const std::string& describe() const override { return remote_; }

    void abort() override {
        if (state_ == State::closed)
            return;
        state_ = State::closed;
        report_closed();
        beast::get_lowest_layer(ws_).close();
    }

private:
    enum class State { upgrading, open, closing, closed };

    void on_handshake(beast::error_code ec) {
        if (ec) {
            // A client that does not trust this certificate ends here, before any record.
            VLOG(info, "%s: TLS handshake failed: %s", remote_.c_str(), ec.message().c_str());
            state_ = State::closed;
            beast::get_lowest_layer(ws_).close();
            owner_.on_upgrade_failed();
            return;
        }
        upgrade();
    }

    void on_accept(beast::error_code ec) {
        if (ec) {
            VLOG(debug, "%s: upgrade failed: %s", remote_.c_str(), ec.message().c_str());
            state_ = State::closed;
            owner_.on_upgrade_failed();
            return;
        }
        state_ = State::open;
        VLOG(debug, "%s: connected", remote_.c_str());
        owner_.on_open(shared_from_this());
        read();
    }

    void read() {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            VLOG(debug, "%s: link ended: %s", remote_.c_str(), ec.message().c_str());
            if (state_ != State::closed) {
                state_ = State::closed;
                report_closed();
                beast::get_lowest_layer(ws_).close();
            }
            return;
        }
        if (state_ == State::open) {
            const auto data = in_.cdata();
            if (ws_.got_binary())
                owner_.on_record(
                    *this, std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
            else
                VLOG(debug, "%s: text frame dropped", remote_.c_str());
        }
        in_.consume(in_.size());
        // Idle links should not keep the memory of their largest message.
        if (in_.capacity() > 4096)
            in_.shrink_to_fit();
        if (state_ != State::closed)
            read();
    }

    void write_next() {
        writing_ = true;
        ws_.async_write(
            net::buffer(queue_.front()),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(beast::error_code ec) {
        writing_ = false;
        if (ec) {
            abort();
            return;
        }
        queued_bytes_ -= queue_.front().size();
        queue_.erase(queue_.begin());
        if (state_ == State::closed)
            return;
        if (!queue_.empty())
            write_next();
        else if (state_ == State::closing)
            send_close();
    }

    // RFC 6455 section 7.1.2: the closing handshake; the read loop sees the peer's close frame
    // (or Beast's close timeout) and ends the session.
    void send_close() {
        writing_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        [self = shared_from_this()](beast::error_code) { self->writing_ = false; });
    }

    // The owner drops its reference here; posting keeps this object alive meanwhile and
    // spares the router a call back into itself.
    void report_closed() {
        if (reported_)
            return;
        reported_ = true;
        net::post(ws_.get_executor(),
                  [self = shared_from_this()] { self->owner_.on_closed(*self); });
    }

    websocket::stream<Transport> ws_;
    SessionOwner& owner_;
    const SessionLimits limits_;
    std::string remote_;
    beast::flat_buffer in_;
    std::vector<Bytes> queue_; // unsent records, oldest first; usually empty or one
    std::size_t queued_bytes_ = 0;
    bool writing_ = false;
    bool reported_ = false;
    State state_ = State::upgrading;
};

} // namespace

void start_session(tcp::socket socket, SessionOwner& owner, const SessionLimits& limits,
                   net::ssl::context* tls) {
    if (tls != nullptr)
        std::make_shared<Session<SecureStream>>(owner, limits, std::move(socket), *tls)->start();
    else
        std::make_shared<Session<PlainStream>>(owner, limits, std::move(socket))->start();
}

void abort_session(Link& link) {
    static_cast<AbortableLink&>(link).abort();
}

} // namespace velanti::platform
