/*
 * Keeps one hiredis asynchronous connection on an asio io_context. Connect opens the socket,
 * Watcher turns its readiness into hiredis read and write calls, Handshake sends a PING, and Ready
 * marks the link usable, renews any subscriptions and calls the up hook. Command bounds how many
 * requests wait for replies and Send records a deadline for each; one timer drops the connection
 * when the oldest deadline passes. Every loss goes through Lost, which schedules a reconnect with
 * doubling backoff and posts the down hook. Handlers that may outlive the client check the shared
 * alive_ flag first.
 */
#include "cluster/redis_client.h"

#include "log.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace velanti::platform {

namespace net = boost::asio;

// Arrays convert element by element; other reply types, such as nil, keep the default kind with no
// text.
RedisReply RedisReply::From(const redisReply& reply) {
    RedisReply out;
    switch (reply.type) {
    case REDIS_REPLY_STRING:
        out.kind = Kind::String;
        out.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_STATUS:
        out.kind = Kind::Status;
        out.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_ERROR:
        out.kind = Kind::Error;
        out.text.assign(reply.str, reply.len);
        break;
    case REDIS_REPLY_INTEGER:
        out.kind = Kind::Integer;
        out.integer = reply.integer;
        break;
    case REDIS_REPLY_ARRAY:
        out.kind = Kind::Array;
        out.items.reserve(reply.elements);
        for (std::size_t i = 0; i < reply.elements; ++i)
            out.items.push_back(From(*reply.element[i]));
        break;
    default:
        break;
    }
    return out;
}

// Watches hiredis's socket for hiredis: its five event hooks map onto async_wait on a
// descriptor that never owns the socket (hiredis closes it). Completion handlers hold a
// reference, so a context freed inside a handler leaves the watcher valid until they return.
class RedisClient::Watcher : public std::enable_shared_from_this<Watcher> {
public:
    Watcher(net::io_context& io, redisAsyncContext* ac) : descriptor_(io, ac->c.fd), ac_(ac) {}

    // hiredis calls these hooks with ev.data; the Watcher itself lives in watcher_, one per
    // connection.
    void Attach() {
        ac_->ev.data = this;
        ac_->ev.addRead = [](void* p) { static_cast<Watcher*>(p)->Want(&Watcher::reading_); };
        ac_->ev.delRead = [](void* p) { static_cast<Watcher*>(p)->reading_ = false; };
        ac_->ev.addWrite = [](void* p) { static_cast<Watcher*>(p)->Want(&Watcher::writing_); };
        ac_->ev.delWrite = [](void* p) { static_cast<Watcher*>(p)->writing_ = false; };
        ac_->ev.cleanup = [](void* p) { static_cast<Watcher*>(p)->Detach(); };
    }

    // hiredis is freeing the context: stop watching and give the socket back.
    void Detach() {
        ac_ = nullptr;
        reading_ = writing_ = false;
        boost::system::error_code ec;
        descriptor_.cancel(ec);
        descriptor_.release();
    }

private:
    void Want(bool Watcher::*flag) {
        this->*flag = true;
        Arm();
    }

    // Each direction has at most one wait outstanding; after hiredis handles an event, the wait is
    // renewed only while that direction is still wanted, and a cleared flag makes a late readiness
    // a no-op.
    void Arm() {
        if (!ac_)
            return;
        if (reading_ && !readArmed_) {
            readArmed_ = true;
            descriptor_.async_wait(net::posix::descriptor_base::wait_read,
                                   [self = shared_from_this()](boost::system::error_code ec) {
                                       self->readArmed_ = false;
                                       if (ec || !self->ac_ || !self->reading_)
                                           return;
                                       // This call may free the context; the cleanup hook then
                                       // clears ac_, and Arm returns at once.
                                       redisAsyncHandleRead(self->ac_);
                                       self->Arm();
                                   });
        }
        if (writing_ && !writeArmed_) {
            writeArmed_ = true;
            descriptor_.async_wait(net::posix::descriptor_base::wait_write,
                                   [self = shared_from_this()](boost::system::error_code ec) {
                                       self->writeArmed_ = false;
                                       if (ec || !self->ac_ || !self->writing_)
                                           return;
                                       redisAsyncHandleWrite(self->ac_);
                                       self->Arm();
                                   });
        }
    }

    net::posix::stream_descriptor descriptor_;
    redisAsyncContext* ac_;
    bool reading_ = false;
    bool writing_ = false;
    bool readArmed_ = false;
    bool writeArmed_ = false;
};

// One per request, created in Send and passed to hiredis as privdata; OnReply takes it back.
struct RedisClient::Pending {
    RedisClient* client;
    RedisCallback done;
};

namespace {

using Clock = std::chrono::steady_clock;

// Probes after `idle` of silence, three more a third of that apart: a vanished peer is found
// within about twice `idle`.
void KeepAlive(int fd, std::chrono::seconds idle) {
    // With idle 15 s the first probe goes at 15 s, then every 5 s for three more; an idle below
    // one second is raised to one.
    const int on = 1;
    const int first = static_cast<int>(std::max<long long>(1, idle.count()));
    const int interval = std::max(1, first / 3);
    const int count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &first, sizeof first);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace

RedisClient::RedisClient(net::io_context& io, Settings settings, std::string name)
    : io_(io), settings_(std::move(settings)), name_(std::move(name)), retryTimer_(io),
      connectTimer_(io), deadlineTimer_(io), idleTimer_(io), backoff_(settings_.backoffMin) {}

// Stop runs first so the callbacks of the freed context see stopped_; then alive_ turns off every
// handler still queued.
RedisClient::~RedisClient() {
    Stop();
    *alive_ = false;
}

// A no-op unless the client is stopped, so a second Start does not open a second connection.
void RedisClient::Start() {
    if (!stopped_)
        return;
    stopped_ = false;
    Connect();
}

// Unlike Drop, no reconnect is scheduled and the down hook is not called.
void RedisClient::Stop() {
    stopped_ = true;
    retryTimer_.cancel();
    connectTimer_.cancel();
    deadlineTimer_.cancel();
    idleTimer_.cancel();
    if (auto* ac = std::exchange(ac_, nullptr)) {
        connected_ = false;
        watcher_.reset();
        redisAsyncFree(ac); // pending callbacks see nullopt, dropped because stopped_
    }
    deadlines_.clear();
}

// Leaves stopped_ as it is, so Lost reconnects and reports the loss if the link had been usable.
void RedisClient::Drop() {
    auto* ac = std::exchange(ac_, nullptr);
    if (!ac)
        return;
    const bool was = connected_;
    connected_ = false;
    redisAsyncFree(ac); // each pending request fails (later, through FailLater)
    watcher_.reset();   // after hiredis's cleanup hook has detached it
    deadlines_.clear();
    Lost(was);
}

// Refuses while stopped or while a context exists, so retries and timers never stack connections.
void RedisClient::Connect() {
    if (stopped_ || ac_)
        return;
    redisAsyncContext* ac = redisAsyncConnect(settings_.address.c_str(), settings_.port);
    if (!ac || ac->err) {
        VELANTI_PLATFORM_LOG(Warn, "redis %s: cannot connect to %s:%u: %s", name_.c_str(),
                             settings_.address.c_str(), unsigned{settings_.port},
                             ac ? ac->errstr : "no memory");
        if (ac)
            redisAsyncFree(ac);
        ScheduleReconnect();
        return;
    }
    ac->data = this;
    ac_ = ac;
    // The connection number lets a late PING reply from an earlier connection be recognised and
    // ignored.
    ++connection_;
    confirmed_ = 0;
    deadlines_.clear();
    watcher_ = std::make_shared<Watcher>(io_, ac);
    watcher_->Attach();
    redisAsyncSetConnectCallback(ac, &RedisClient::OnConnect);
    redisAsyncSetDisconnectCallback(ac, &RedisClient::OnDisconnect);
    // A far end that never answers the TCP handshake would otherwise hold us for minutes.
    connectTimer_.expires_after(settings_.connectTimeout);
    // Fires only if the link is still not usable; failures_ keeps the warning to the first attempt
    // of an outage.
    connectTimer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (ec || !*alive || connected_ || !ac_)
            return;
        if (failures_++ == 0)
            VELANTI_PLATFORM_LOG(Warn, "redis %s: no connection to %s:%u within %lld ms (retrying)",
                                 name_.c_str(), settings_.address.c_str(), unsigned{settings_.port},
                                 static_cast<long long>(settings_.connectTimeout.count()));
        Drop();
    });
}

// A callback for a context that is no longer ac_ is ignored.
void RedisClient::OnConnect(const redisAsyncContext* ac, int status) {
    auto* self = static_cast<RedisClient*>(ac->data);
    if (!self || self->ac_ != ac)
        return;
    if (status != REDIS_OK) {
        self->connectTimer_.cancel();
        // Said once per outage; the retries that follow are only worth a debug line.
        if (self->failures_++ == 0)
            VELANTI_PLATFORM_LOG(Warn, "redis %s: connection to %s:%u failed: %s (retrying)",
                                 self->name_.c_str(), self->settings_.address.c_str(),
                                 unsigned{self->settings_.port}, ac->errstr);
        else
            VELANTI_PLATFORM_LOG(Debug, "redis %s: connection to %s:%u failed: %s",
                                 self->name_.c_str(), self->settings_.address.c_str(),
                                 unsigned{self->settings_.port}, ac->errstr);
        // hiredis frees the context after this callback.
        self->ac_ = nullptr;
        self->watcher_.reset();
        self->Lost(false);
        return;
    }
    KeepAlive(ac->c.fd, self->settings_.keepAlive);
    self->Handshake();
}

// The connect timer keeps running: a server that accepted the connection but does not answer
// (stopped, wedged) is left within the connect time-out.
void RedisClient::Handshake() {
    // Sent with Send, outside the in-flight bound, because nothing else may go out before it.
    Send({"PING"}, [this, connection = connection_](std::optional<RedisReply> r) {
        if (connection != connection_ || !ac_)
            return; // an earlier connection's answer, or the connection is gone
        if (!r || r->kind == RedisReply::Kind::Error) {
            VELANTI_PLATFORM_LOG(Warn, "redis %s: %s:%u did not answer PING%s%s", name_.c_str(),
                                 settings_.address.c_str(), unsigned{settings_.port}, r ? ": " : "",
                                 r ? r->text.c_str() : "");
            connectTimer_.cancel();
            // Not from inside hiredis's reply callback.
            return net::post(io_, [this, connection, alive = alive_] {
                if (*alive && connection == connection_)
                    Drop();
            });
        }
        Ready();
    });
}

// With channels to listen to, the up hook waits until every subscription is confirmed in
// OnMessage.
void RedisClient::Ready() {
    connectTimer_.cancel();
    connected_ = true;
    failures_ = 0;
    backoff_ = settings_.backoffMin;
    VELANTI_PLATFORM_LOG(Info, "redis %s: connected to %s:%u", name_.c_str(),
                         settings_.address.c_str(), unsigned{settings_.port});
    ScheduleIdlePing();
    if (!channels_.empty())
        SendSubscribe();
    else if (up_)
        up_();
}

void RedisClient::OnDisconnect(const redisAsyncContext* ac, int status) {
    auto* self = static_cast<RedisClient*>(ac->data);
    if (!self || self->ac_ != ac)
        return;
    // hiredis frees the context after this callback.
    self->ac_ = nullptr;
    self->watcher_.reset();
    self->connectTimer_.cancel();
    self->deadlines_.clear();
    const bool was = self->connected_;
    self->connected_ = false;
    if (was)
        VELANTI_PLATFORM_LOG(Warn, "redis %s: connection lost%s%s", self->name_.c_str(),
                             status == REDIS_OK ? "" : ": ", status == REDIS_OK ? "" : ac->errstr);
    self->Lost(was);
}

// Called with false for failed attempts, so the down hook fires only for a link that had been
// usable.
void RedisClient::Lost(bool wasConnected) {
    connected_ = false;
    if (stopped_)
        return;
    ScheduleReconnect();
    if (wasConnected && down_) {
        // Not from inside hiredis: the context is being freed.
        net::post(io_, [this, alive = alive_] {
            if (*alive && !stopped_ && down_)
                down_();
        });
    }
}

// With a 250 ms minimum, waits run 250, 500, 1000 ms and on, capped at backoffMax; Ready resets
// it.
void RedisClient::ScheduleReconnect() {
    if (stopped_)
        return;
    retryTimer_.expires_after(backoff_);
    backoff_ = std::min(backoff_ * 2, settings_.backoffMax);
    retryTimer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (!ec && *alive)
            Connect();
    });
}

// Posted so a caller never sees its callback run inside Command; while stopped the callback is
// dropped instead.
void RedisClient::FailLater(RedisCallback done) {
    if (!done || stopped_)
        return;
    net::post(io_, [done = std::move(done), alive = alive_] {
        if (*alive)
            done(std::nullopt);
    });
}

// With maxInFlight 100, shared requests are refused at 100 waiting replies, while Reserved ones
// get kReservedRoom more, so the idle PING can still go out.
void RedisClient::Command(std::vector<std::string> args, RedisCallback done, Room room) {
    if (!ac_ || !connected_)
        return FailLater(std::move(done));
    const std::size_t bound =
        settings_.maxInFlight + (room == Room::Reserved ? kReservedRoom : std::size_t{0});
    if (inFlight_ >= bound) {
        VELANTI_PLATFORM_LOG(Debug, "redis %s: %zu requests unanswered, refusing more",
                             name_.c_str(), inFlight_);
        return FailLater(std::move(done));
    }
    Send(args, std::move(done));
}

void RedisClient::Send(const std::vector<std::string>& args, RedisCallback done) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    argv.reserve(args.size());
    lengths.reserve(args.size());
    for (const auto& a : args) {
        argv.push_back(a.data());
        lengths.push_back(a.size());
    }
    auto* pending = new Pending{this, std::move(done)};
    if (redisAsyncCommandArgv(ac_, &RedisClient::OnReply, pending, static_cast<int>(argv.size()),
                              argv.data(), lengths.data()) != REDIS_OK) {
        auto failed = std::move(pending->done);
        delete pending;
        return FailLater(std::move(failed));
    }
    // Redis answers in order and the time-out is the same for all, so deadlines_ stays sorted and
    // OnReply pops the front.
    ++inFlight_;
    lastSent_ = Clock::now();
    deadlines_.push_back(lastSent_ + settings_.commandTimeout);
    WatchDeadlines();
}

// One timer for every request in flight: it waits for the oldest one's deadline.
void RedisClient::WatchDeadlines() {
    if (deadlineArmed_ || deadlines_.empty())
        return;
    deadlineArmed_ = true;
    deadlineTimer_.expires_at(deadlines_.front());
    deadlineTimer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (!*alive)
            return;
        deadlineArmed_ = false;
        if (ec || stopped_)
            return;
        // The front may have been answered meanwhile; then the timer is armed again for the new
        // front.
        if (!deadlines_.empty() && deadlines_.front() <= Clock::now())
            return Stalled();
        WatchDeadlines();
    });
}

// Before Ready the unanswered request is the handshake PING, so no warning and no stalled hook.
void RedisClient::Stalled() {
    if (!connected_) {
        // The handshake of a connection attempt went unanswered: one more failed attempt.
        VELANTI_PLATFORM_LOG(Debug, "redis %s: %s:%u accepted but did not answer PING",
                             name_.c_str(), settings_.address.c_str(), unsigned{settings_.port});
        connectTimer_.cancel();
        return Drop();
    }
    VELANTI_PLATFORM_LOG(Warn,
                         "redis %s: no answer from %s:%u within %lld ms, dropping the "
                         "connection (%zu request(s) fail)",
                         name_.c_str(), settings_.address.c_str(), unsigned{settings_.port},
                         static_cast<long long>(settings_.commandTimeout.count()), inFlight_);
    if (stalled_)
        stalled_();
    Drop();
}

// Only a live, unstopped connection is dropped; otherwise nothing happens.
void RedisClient::Reconnect() {
    if (!stopped_ && ac_)
        Drop();
}

// A zero or negative interval turns the idle PING off.
void RedisClient::ScheduleIdlePing() {
    if (settings_.idlePing.count() <= 0 || stopped_)
        return;
    idleTimer_.expires_after(settings_.idlePing);
    idleTimer_.async_wait([this, alive = alive_](boost::system::error_code ec) {
        if (ec || !*alive || stopped_ || !connected_)
            return;
        // Pings only when no request is waiting and nothing was sent for a whole interval; the
        // reply is discarded.
        if (inFlight_ == 0 && Clock::now() - lastSent_ >= settings_.idlePing)
            Command({"PING"}, {}, Room::Reserved);
        ScheduleIdlePing();
    });
}

// Every reply, including a null one, pops one deadline, matching the one Send pushed.
void RedisClient::OnReply(redisAsyncContext*, void* reply, void* privdata) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(privdata));
    auto* self = pending->client;
    --self->inFlight_;
    if (!self->deadlines_.empty())
        self->deadlines_.pop_front();
    if (!reply) {
        // The context is being freed; answer later, outside hiredis.
        self->FailLater(std::move(pending->done));
        return;
    }
    if (pending->done)
        pending->done(RedisReply::From(*static_cast<redisReply*>(reply)));
}

// Kept in channels_ so that Ready subscribes again after every reconnect.
void RedisClient::Subscribe(std::string channel, std::function<void(std::string_view)> message) {
    channels_[std::move(channel)] = std::move(message);
    if (connected_)
        SendSubscribe();
}

// Subscriptions carry the client, not a Pending, so they count neither in inFlight_ nor in
// deadlines_.
void RedisClient::SendSubscribe() {
    confirmed_ = 0;
    for (const auto& [channel, handler] : channels_) {
        const char* argv[] = {"SUBSCRIBE", channel.c_str()};
        const std::size_t lengths[] = {9, channel.size()};
        if (redisAsyncCommandArgv(ac_, &RedisClient::OnMessage, this, 2, argv, lengths) != REDIS_OK)
            VELANTI_PLATFORM_LOG(Warn, "redis %s: cannot subscribe to %s", name_.c_str(),
                                 channel.c_str());
    }
}

void RedisClient::OnMessage(redisAsyncContext*, void* reply, void* privdata) {
    auto* self = static_cast<RedisClient*>(privdata);
    const auto* r = static_cast<const redisReply*>(reply);
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 3 ||
        r->element[0]->type != REDIS_REPLY_STRING || r->element[1]->type != REDIS_REPLY_STRING)
        return;
    const std::string_view kind(r->element[0]->str, r->element[0]->len);
    const std::string_view channel(r->element[1]->str, r->element[1]->len);
    if (kind == "subscribe") {
        // With two channels the up hook runs after the second confirmation; a later Subscribe
        // while connected resubscribes all and runs it again.
        if (++self->confirmed_ == self->channels_.size() && self->up_)
            self->up_();
    } else if (kind == "message" && r->element[2]->type == REDIS_REPLY_STRING) {
        // Messages for a channel without a handler are dropped.
        const auto it = self->channels_.find(channel);
        if (it != self->channels_.end() && it->second)
            it->second(std::string_view(r->element[2]->str, r->element[2]->len));
    }
}

} // namespace velanti::platform
