// A Redis connection driven by the server's own io_context: hiredis's asynchronous context with
// its socket watched by Asio, so no thread and no blocking call is ever added to the I/O thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisAsyncContext;
struct redisReply;

namespace velanti::platform {

// One reply, copied out of hiredis's tree so that callers never see hiredis types.
struct RedisReply {
    enum class Kind { Nil, Integer, String, Status, Error, Array };
    Kind kind = Kind::Nil;
    long long integer = 0;
    std::string text; // string, status and error replies
    std::vector<RedisReply> items;

    static RedisReply From(const redisReply& reply);
};

// A failed request (no connection, queue full, connection lost before the answer, no answer
// within the deadline) gives nullopt.
using RedisCallback = std::function<void(std::optional<RedisReply>)>;

class RedisClient {
public:
    // Requests that must go out whatever else is queued (the lease renewal) have room of their
    // own beyond the in-flight bound.
    enum class Room { Shared, Reserved };
    static constexpr std::size_t kReservedRoom = 64;

    struct Settings {
        std::string address; // numeric IPv4 or IPv6 address
        std::uint16_t port = 6379;
        // Requests sent but not yet answered; beyond it new ones fail at once, except those sent
        // with Room::Reserved, which have kReservedRoom more.
        std::size_t maxInFlight = 65536;
        // A request unanswered this long means Redis is stalled (stopped, wedged, or the far
        // end of a half-open connection): the connection is dropped, every request on it fails,
        // and the client connects again.
        std::chrono::milliseconds commandTimeout{1000};
        // With nothing sent for this long a PING goes out, so that a connection that has gone
        // silent is found within the deadline; zero: never (a subscriber, which cannot PING).
        std::chrono::milliseconds idlePing{0};
        // TCP keep-alive probes after this much silence, for a peer that vanished without a
        // word (a subscriber has nothing else to find out with).
        std::chrono::seconds keepAlive{10};
        // TCP connected and a PING answered: a stopped Redis accepts connections it never serves.
        std::chrono::milliseconds connectTimeout{2000};
        std::chrono::milliseconds backoffMin{100};
        std::chrono::milliseconds backoffMax{5000};
    };

    // `up` runs on the I/O thread each time the connection comes up (and, for a subscriber,
    // after every channel is subscribed again); `down` each time an open connection is lost.
    RedisClient(boost::asio::io_context& io, Settings settings, std::string name);
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    void OnUp(std::function<void()> up) { up_ = std::move(up); }
    void OnDown(std::function<void()> down) { down_ = std::move(down); }
    // Runs each time a request passed its deadline (before the connection is dropped).
    void OnStalled(std::function<void()> stalled) { stalled_ = std::move(stalled); }

    // Connects, and reconnects after every loss with a growing pause, until Stop().
    void Start();
    // Frees the connection; pending callbacks run with nullopt. No callback runs afterwards.
    void Stop();
    // Drops the connection as if it were lost (its requests fail) and connects again.
    void Reconnect();

    bool Connected() const { return connected_; }
    std::size_t InFlight() const { return inFlight_; }

    // Sends one command; `done` runs later on the I/O thread, never from inside this call.
    void Command(std::vector<std::string> args, RedisCallback done = {}, Room room = Room::Shared);

    // Subscriber mode: the connection is used for SUBSCRIBE only. `message` gets the payload of
    // each message on `channel`, on the I/O thread. Every subscription is renewed on every
    // reconnection; `up` runs once all of them are confirmed.
    void Subscribe(std::string channel, std::function<void(std::string_view)> message);

private:
    class Watcher;
    struct Pending;

    void Connect();
    void Handshake();
    void Ready();
    void ScheduleReconnect();
    void SendSubscribe();
    void FailLater(RedisCallback done);
    void Send(const std::vector<std::string>& args, RedisCallback done);
    void WatchDeadlines();
    void Stalled();
    void ScheduleIdlePing();
    // Frees the connection now (not from inside hiredis); its requests fail.
    void Drop();
    static void OnConnect(const redisAsyncContext* ac, int status);
    static void OnDisconnect(const redisAsyncContext* ac, int status);
    static void OnReply(redisAsyncContext* ac, void* reply, void* privdata);
    static void OnMessage(redisAsyncContext* ac, void* reply, void* privdata);
    void Lost(bool wasConnected);

    boost::asio::io_context& io_;
    Settings settings_;
    std::string name_;
    redisAsyncContext* ac_ = nullptr;
    std::shared_ptr<Watcher> watcher_;
    boost::asio::steady_timer retryTimer_;
    boost::asio::steady_timer connectTimer_;
    boost::asio::steady_timer deadlineTimer_;
    boost::asio::steady_timer idleTimer_;
    std::chrono::milliseconds backoff_;
    bool connected_ = false;
    bool stopped_ = true;
    bool deadlineArmed_ = false;
    std::size_t inFlight_ = 0;
    // Deadlines of the requests in flight, oldest first: Redis answers in order.
    std::deque<std::chrono::steady_clock::time_point> deadlines_;
    std::chrono::steady_clock::time_point lastSent_{};
    // Counts connections, so that a reply to the handshake of an earlier one is ignored.
    std::uint64_t connection_ = 0;
    std::size_t confirmed_ = 0; // subscriptions confirmed on this connection
    unsigned failures_ = 0;     // connection attempts failed since the last success
    std::function<void()> up_;
    std::function<void()> down_;
    std::function<void()> stalled_;
    std::map<std::string, std::function<void(std::string_view)>, std::less<>> channels_;
    // Whether this object is still alive, for work posted to the io_context.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velanti::platform
