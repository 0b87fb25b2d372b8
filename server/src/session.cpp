#include "session.h"

#include "log.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <memory>
#include <vector>

namespace velanti::platform {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace net = boost::asio;
using Tcp = net::ip::tcp;

namespace {

// The WebSocket layer sits right on the socket: Beast's timed stream would add an allocation, a
// timer and a wrapper around every pending read of each link; the session's deadline timer
// bounds the upgrade instead.
using PlainStream = Tcp::socket;
using SecureStream = beast::ssl_stream<Tcp::socket>;

// The upgrade request's start line and fields: room for the largest access token taken and the
// usual fields beside it. A larger request is refused, not read on.
constexpr std::size_t kMaxUpgradeRequest = TokenVerifier::kMaxTokenSize + 8 * 1024;

// What AbortSession needs of either session type.
class AbortableLink : public Link {
public:
    virtual void Abort() = 0;
    std::shared_ptr<void> held; // released with the session
};

// One session type per transport: WebSocket over TCP, or over TLS over TCP.
template <class Transport>
class Session final : public AbortableLink,
                      public std::enable_shared_from_this<Session<Transport>> {
public:
    using std::enable_shared_from_this<Session<Transport>>::shared_from_this;

    template <class... TransportArgs>
    Session(SessionOwner& owner, const SessionLimits& limits, TransportArgs&&... transport)
        : ws_(std::forward<TransportArgs>(transport)...), owner_(owner), limits_(limits),
          deadline_(std::make_unique<net::steady_timer>(ws_.get_executor())) {
        beast::error_code ec;
        const auto ep = Socket().remote_endpoint(ec);
        remote_ = ec ? "?" : ep.address().to_string() + ":" + std::to_string(ep.port());
    }

    void Start() {
        beast::error_code ignored; // a socket already reset fails in the upgrade instead
        Socket().set_option(Tcp::no_delay(true), ignored);
        if constexpr (std::is_same_v<Transport, SecureStream>) {
            // The TLS handshake comes first, bounded like the upgrade that follows it.
            BoundUpgrade();
            ws_.next_layer().async_handshake(
                net::ssl::stream_base::server,
                [self = shared_from_this()](beast::error_code ec) { self->OnHandshake(ec); });
        } else {
            Upgrade();
        }
    }

    // The request is read here rather than inside Beast's accept, so that a refused one gets a
    // proper answer: 401 with a Bearer challenge (RFC 6750 section 3) or 403 (RFC 6455 section
    // 4.2.2: an Origin the server does not accept).
    void Upgrade() {
        BoundUpgrade();
        request_ = std::make_unique<UpgradeRequest>();
        request_->parser.header_limit(static_cast<std::uint32_t>(kMaxUpgradeRequest));
        request_->parser.body_limit(0);
        http::async_read(ws_.next_layer(), request_->buffer, request_->parser,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->OnRequest(ec);
                         });
    }

    void OnRequest(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            // With tokens the only field that may be long is the token, so this is a token
            // too large; without them it is just a request too large.
            if (limits_.access && limits_.access->verifier)
                return Refuse(http::status::unauthorized, true, "upgrade request too large");
            return Refuse(http::status::request_header_fields_too_large, false,
                          "upgrade request too large");
        }
        if (ec) {
            VELANTI_PLATFORM_LOG(Debug, "%s: upgrade failed: %s", remote_.c_str(),
                                 ec.message().c_str());
            state_ = State::Closed;
            CloseSocket();
            owner_.OnUpgradeFailed();
            return;
        }
        if (limits_.webRoot && !websocket::is_upgrade(request_->parser.get()))
            return Answer(
                std::make_shared<StaticResponse>(limits_.webRoot->Answer(request_->parser.get())));
        if (limits_.access) {
            auto verdict = CheckUpgrade(request_->parser.get(), *limits_.access,
                                        std::chrono::system_clock::now(),
                                        std::is_same_v<Transport, SecureStream>);
            using Outcome = UpgradeVerdict::Outcome;
            if (verdict.outcome == Outcome::Forbidden)
                return Refuse(http::status::forbidden, false, verdict.reason);
            if (verdict.outcome == Outcome::Unauthorized)
                return Refuse(http::status::unauthorized, verdict.tokenGiven, verdict.reason);
            grants = std::move(verdict.grants);
        }
        AcceptWebSocket();
    }

    void AcceptWebSocket() {
        // The WebSocket layer bounds its accept and idle time itself.
        accepting_ = true;
        StopDeadline();

        // RFC 6455 section 5.5.2: a ping must be answered by a pong. Beast pings every half
        // idle time and fails the pending read when a half-period after a ping passes with no
        // data at all, so a vanished peer is gone within idleTimeout.
        websocket::stream_base::timeout t{};
        t.handshake_timeout = limits_.handshakeTimeout;
        t.idle_timeout = limits_.idleTimeout;
        t.keep_alive_pings = true;
        ws_.set_option(t);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(beast::http::field::server, "velanti-platform");
        }));
        ws_.read_message_max(kMaxRecordSize);
        ws_.binary(true);
        ws_.auto_fragment(false);
        // The request stays in request_ until the accept completes.
        ws_.async_accept(request_->parser.get(),
                         [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
    }

    // Answers the upgrade request with `status` and ends the connection; the client is never
    // told more than the status and, for 401, the challenge. The log has the reason.
    void Refuse(http::status status, bool tokenGiven, const char* reason) {
        VELANTI_PLATFORM_LOG(Info, "%s: upgrade refused with %u: %s", remote_.c_str(),
                             static_cast<unsigned>(status), reason);
        state_ = State::Closed;
        auto res = std::make_shared<StaticResponse>(status, 11);
        res->set(http::field::server, "velanti-platform");
        if (status == http::status::unauthorized)
            res->set(http::field::www_authenticate, BearerChallenge(tokenGiven));
        res->set(http::field::cache_control, "no-store");
        res->set(http::field::content_type, "text/plain");
        res->body() = std::string(http::obsolete_reason(status)) + "\n";
        res->keep_alive(false);
        res->prepare_payload();
        Answer(std::move(res));
    }

    // Writes a response that ends the connection: a refused upgrade or a file of the page.
    void Answer(std::shared_ptr<StaticResponse> res) {
        state_ = State::Closed;
        http::async_write(ws_.next_layer(), *res,
                          [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                              self->owner_.OnUpgradeFailed();
                              if (ec) {
                                  self->CloseSocket();
                                  return;
                              }
                              // Half-close, then read what the client still sends until it
                              // closes (or the handshake time ends): closing with unread
                              // bytes would reset the connection and could lose the answer.
                              beast::error_code ignored;
                              self->Socket().shutdown(Tcp::socket::shutdown_send, ignored);
                              self->Drain();
                          });
    }

    void Drain() {
        if (!drain_)
            drain_ = std::make_unique<std::array<char, 2048>>();
        Socket().async_read_some(net::buffer(*drain_),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec) {
                                         self->CloseSocket();
                                         return;
                                     }
                                     self->Drain();
                                 });
    }

    void Send(Bytes record) override {
        if (state_ != State::Open)
            return;
        if (queuedBytes_ + record.size() > limits_.maxQueueBytes) {
            VELANTI_PLATFORM_LOG(Warn, "%s: send queue over %zu bytes, dropping the link",
                                 remote_.c_str(), limits_.maxQueueBytes);
            Abort();
            return;
        }
        queuedBytes_ += record.size();
        queue_.push_back(std::move(record));
        if (!writing_)
            WriteNext();
    }

    void Close() override {
        if (state_ != State::Open)
            return;
        state_ = State::Closing;
        ReportClosed();
        if (!writing_)
            SendClose();
    }

    const std::string& Describe() const override { return remote_; }

    void Abort() override {
        if (state_ == State::Closed)
            return;
        state_ = State::Closed;
        ReportClosed();
        CloseSocket();
    }

private:
    enum class State { Upgrading, Open, Closing, Closed };

    // The upgrade request and what was read past it; held apart so an open link keeps neither.
    struct UpgradeRequest {
        http::request_parser<http::empty_body> parser;
        beast::flat_buffer buffer;
    };

    Tcp::socket& Socket() { return beast::get_lowest_layer(ws_); }

    void StopDeadline() {
        if (deadline_)
            deadline_->cancel();
    }

    void CloseSocket() {
        StopDeadline();            // nothing is left to bound; the session may go now
        beast::error_code ignored; // closing twice, or a socket already reset, changes nothing
        Socket().close(ignored);
    }

    // The TLS handshake and the upgrade request (or the refusal's answer and drain) end within
    // the handshake time: after it the socket is closed and whatever is pending fails.
    void BoundUpgrade() {
        deadline_->expires_after(limits_.handshakeTimeout);
        deadline_->async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->accepting_)
                return;
            VELANTI_PLATFORM_LOG(Debug, "%s: upgrade timed out", self->remote_.c_str());
            self->CloseSocket();
        });
    }

    void OnHandshake(beast::error_code ec) {
        if (ec) {
            // A client that does not trust this certificate ends here, before any record.
            VELANTI_PLATFORM_LOG(Info, "%s: TLS handshake failed: %s", remote_.c_str(),
                                 ec.message().c_str());
            state_ = State::Closed;
            CloseSocket();
            owner_.OnUpgradeFailed();
            return;
        }
        Upgrade();
    }

    void OnAccept(beast::error_code ec) {
        if (ec) {
            VELANTI_PLATFORM_LOG(Debug, "%s: upgrade failed: %s", remote_.c_str(),
                                 ec.message().c_str());
            state_ = State::Closed;
            owner_.OnUpgradeFailed();
            return;
        }
        state_ = State::Open;
        request_.reset();
        VELANTI_PLATFORM_LOG(Debug, "%s: connected", remote_.c_str());
        owner_.OnOpen(shared_from_this());
        if (!grants.fromToken && limits_.loginTimeout.count() > 0)
            WatchForLogin();
        else
            deadline_.reset(); // the link is never timed again
        Read();
    }

    // Anyone may open a link to a platform without tokens; one that does nothing with it is
    // only holding a descriptor, so it gets a while to log in or call.
    void WatchForLogin() {
        deadline_->expires_after(limits_.loginTimeout);
        deadline_->async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->deadline_.reset(); // its last use: a link that stays keeps no timer
            if (self->state_ != State::Open || self->engaged)
                return;
            VELANTI_PLATFORM_LOG(Info, "%s: closed: neither logged in nor called within %lld ms",
                                 self->remote_.c_str(),
                                 static_cast<long long>(self->limits_.loginTimeout.count()));
            self->Close();
        });
    }

    // An idle link waits for the next message with one byte of room: the read returns once a
    // data frame has begun (control frames are answered inside it), and only then is room
    // taken for the whole message.
    void Read() {
        ws_.async_read_some(net::buffer(&firstByte_, 1),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                self->OnMessageStart(ec, n);
                            });
    }

    void OnMessageStart(beast::error_code ec, std::size_t n) {
        if (ec)
            return OnRead(ec);
        if (n > 0) // none only for an empty message
            in_.commit(net::buffer_copy(in_.prepare(n), net::buffer(&firstByte_, n)));
        if (ws_.is_message_done())
            return OnRead({});
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec2, std::size_t) {
            self->OnRead(ec2);
        });
    }

    void OnRead(beast::error_code ec) {
        if (ec) {
            // A close frame, a TLS close_notify or an orderly end of a plain connection: the
            // far end meant to leave. Anything else (a TLS link cut without its alert) is not.
            if (ec == websocket::error::closed || ec == net::error::eof)
                VELANTI_PLATFORM_LOG(Debug, "%s: link closed cleanly", remote_.c_str());
            else
                VELANTI_PLATFORM_LOG(Debug, "%s: link ended: %s", remote_.c_str(),
                                     ec.message().c_str());
            if (state_ != State::Closed) {
                state_ = State::Closed;
                ReportClosed();
                CloseSocket();
            }
            return;
        }
        if (state_ == State::Open) {
            const auto data = in_.cdata();
            if (ws_.got_binary())
                owner_.OnRecord(
                    *this, std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
            else
                VELANTI_PLATFORM_LOG(Debug, "%s: text frame dropped", remote_.c_str());
        }
        // Idle links keep no message memory.
        in_.clear();
        in_.shrink_to_fit();
        if (state_ != State::Closed)
            Read();
    }

    void WriteNext() {
        writing_ = true;
        ws_.async_write(
            net::buffer(queue_.front()),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWrite(ec); });
    }

    void OnWrite(beast::error_code ec) {
        writing_ = false;
        if (ec) {
            Abort();
            return;
        }
        queuedBytes_ -= queue_.front().size();
        queue_.erase(queue_.begin());
        if (queue_.empty())
            std::vector<Bytes>().swap(queue_); // an idle link keeps no queue room
        if (state_ == State::Closed)
            return;
        if (!queue_.empty())
            WriteNext();
        else if (state_ == State::Closing)
            SendClose();
    }

    // RFC 6455 section 7.1.2: the closing handshake; the read loop sees the peer's close frame
    // (or Beast's close timeout) and ends the session.
    void SendClose() {
        writing_ = true;
        ws_.async_close(websocket::close_code::going_away,
                        [self = shared_from_this()](beast::error_code) { self->writing_ = false; });
    }

    // The owner drops its reference here; posting keeps this object alive meanwhile and
    // spares the router a call back into itself.
    void ReportClosed() {
        if (reported_)
            return;
        reported_ = true;
        StopDeadline();
        net::post(ws_.get_executor(),
                  [self = shared_from_this()] { self->owner_.OnClosed(*self); });
    }

    websocket::stream<Transport> ws_;
    SessionOwner& owner_;
    const SessionLimits limits_;
    std::string remote_;
    std::unique_ptr<UpgradeRequest> request_;       // until the upgrade ends
    std::unique_ptr<std::array<char, 2048>> drain_; // only for a refused upgrade
    // The upgrade's deadline, then the login's; gone once neither applies.
    std::unique_ptr<net::steady_timer> deadline_;
    bool accepting_ = false;     // the upgrade's deadline no longer applies
    std::uint8_t firstByte_ = 0; // a message's first byte, read while the link is idle
    beast::flat_buffer in_;      // holds memory only while a message is read
    std::vector<Bytes> queue_;   // unsent records, oldest first; usually empty or one
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool reported_ = false;
    State state_ = State::Upgrading;
};

} // namespace

void StartSession(Tcp::socket socket, SessionOwner& owner, const SessionLimits& limits,
                  net::ssl::context* tls, std::shared_ptr<void> held) {
    if (tls != nullptr) {
        auto s = std::make_shared<Session<SecureStream>>(owner, limits, std::move(socket), *tls);
        s->held = std::move(held);
        s->Start();
    } else {
        auto s = std::make_shared<Session<PlainStream>>(owner, limits, std::move(socket));
        s->held = std::move(held);
        s->Start();
    }
}

void AbortSession(Link& link) {
    static_cast<AbortableLink&>(link).Abort();
}

} // namespace velanti::platform
