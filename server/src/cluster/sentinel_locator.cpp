/*
 * Finds the Redis primary by asking sentinels one at a time, and reports failovers from their
 * pub/sub announcements. Locate builds a Query that holds the encoded command and the caller's
 * callback, and Ask walks it through the sentinel list: connect, write, then read until hiredis's
 * reader yields a whole reply, all under one deadline per sentinel. Any failure calls Ask again
 * with the next index, and running out of sentinels posts nullopt. OnFailover registers listeners
 * and, on first use, subscribes to every sentinel; their messages reach Announce, which filters by
 * master name and drops repeated switches. Handlers share alive_, so none of them touches the
 * locator after its destructor.
 */
#include "cluster/sentinel_locator.h"

#include "cluster/redis_client.h"
#include "log.h"

#include <hiredis/hiredis.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <charconv>

namespace velanti::platform {

namespace net = boost::asio;
using Tcp = net::ip::tcp;

namespace {

// One RESP command, as the sentinel reads it.
std::string Encode(const std::vector<std::string>& args) {
    // Example: {"PING"} becomes "*1\r\n$4\r\nPING\r\n". Lengths are byte counts, so an argument
    // may hold any bytes, CR and LF included.
    std::string out = "*" + std::to_string(args.size()) + "\r\n";
    for (const auto& a : args)
        out += "$" + std::to_string(a.size()) + "\r\n" + a + "\r\n";
    return out;
}

} // namespace

// Per-lookup state shared by every pending handler through shared_ptr, so it lives until the last
// handler finishes. The socket, timer and reader are reused from one sentinel to the next.
struct SentinelLocator::Query {
    Query(net::io_context& io) : socket(io), timer(io) {}
    ~Query() {
        if (reader)
            redisReaderFree(reader);
    }
    // Ask increments it before each attempt, so reaching sentinels_.size() means every sentinel
    // has been tried.
    std::size_t next = 0; // the sentinel to ask next
    Tcp::socket socket;
    net::steady_timer timer;
    // Recreated for each sentinel, so bytes left over from one answer never mix with the next.
    redisReader* reader = nullptr;
    std::string request;
    std::array<char, 512> buffer{};
    // Moved out before it is called, so it runs at most once per lookup.
    std::function<void(std::optional<RedisAddress>)> found;
};

SentinelLocator::SentinelLocator(net::io_context& io, std::vector<RedisAddress> sentinels,
                                 std::string master)
    : io_(io), sentinels_(std::move(sentinels)), master_(std::move(master)) {}

// Pending handlers hold copies of alive_ and check it before they touch the locator.
SentinelLocator::~SentinelLocator() {
    *alive_ = false;
}

void SentinelLocator::Locate(std::function<void(std::optional<RedisAddress>)> found) {
    auto query = std::make_shared<Query>(io_);
    query->request = Encode({"SENTINEL", "get-master-addr-by-name", master_});
    query->found = std::move(found);
    Ask(std::move(query));
}

void SentinelLocator::Ask(std::shared_ptr<Query> q) {
    // Once the locator is gone the lookup just stops, and found is never called.
    if (!*alive_)
        return;
    if (q->next >= sentinels_.size()) {
        VELANTI_PLATFORM_LOG(Warn, "sentinel: no sentinel named the primary of %s",
                             master_.c_str());
        // Posted rather than called, because Ask may still be running inside Locate and found must
        // run later.
        auto found = std::move(q->found);
        net::post(io_, [found = std::move(found)] { found(std::nullopt); });
        return;
    }
    const RedisAddress& at = sentinels_[q->next++];
    boost::system::error_code ec;
    // Closing the previous sentinel's socket also ends anything still pending on it.
    q->socket.close(ec);
    if (q->reader)
        redisReaderFree(q->reader);
    q->reader = redisReaderCreate();
    if (!q->reader) {
        // Without a reader no answer can be parsed from any sentinel, so the lookup jumps straight
        // to the nullopt path.
        q->next = sentinels_.size();
        return Ask(std::move(q));
    }
    const auto address = net::ip::make_address(at.address, ec);
    // An address that does not parse skips that sentinel at once, before any timer is set.
    if (ec)
        return Ask(std::move(q));
    // The whole exchange with one sentinel gets one deadline; past it the next one is asked.
    q->timer.expires_after(timeout_);
    // Expiry only closes the socket; the pending connect, write or read then fails, and its
    // handler moves on through fail. A cancelled wait does nothing.
    q->timer.async_wait([q](boost::system::error_code waitEc) {
        if (!waitEc) {
            boost::system::error_code ignored;
            q->socket.close(ignored);
        }
    });
    // The common failure path: it stops the deadline, logs at debug level and asks the next
    // sentinel with the same Query.
    auto fail = [this, q, at, alive = alive_](const char* what, const std::string& why) {
        if (!*alive)
            return;
        q->timer.cancel();
        VELANTI_PLATFORM_LOG(Debug, "sentinel %s:%u: %s: %s", at.address.c_str(), unsigned{at.port},
                             what, why.c_str());
        Ask(q);
    };
    // Held through a shared_ptr so the read handler can re-arm itself. Each exit path clears it,
    // which drops the function's reference to itself and to the Query.
    auto read = std::make_shared<std::function<void()>>();
    *read = [this, q, read, fail, alive = alive_] {
        q->socket.async_read_some(
            net::buffer(q->buffer),
            [this, q, read, fail, alive](boost::system::error_code rec, std::size_t n) {
                if (!*alive)
                    return;
                if (rec) {
                    *read = nullptr;
                    return fail("no answer", rec.message());
                }
                // A reply can arrive in pieces. The reader buffers the bytes it is fed and yields
                // nothing until a whole reply is in.
                redisReaderFeed(q->reader, q->buffer.data(), n);
                void* raw = nullptr;
                if (redisReaderGetReply(q->reader, &raw) != REDIS_OK) {
                    *read = nullptr;
                    return fail("bad answer", "protocol error");
                }
                // The reply is still incomplete, so read more under the same deadline.
                if (!raw)
                    return (*read)();
                *read = nullptr;
                const RedisReply reply = RedisReply::From(*static_cast<redisReply*>(raw));
                freeReplyObject(raw);
                unsigned port = 0;
                if (reply.kind != RedisReply::Kind::Array || reply.items.size() != 2 ||
                    reply.items[1].text.empty() ||
                    std::from_chars(reply.items[1].text.data(),
                                    reply.items[1].text.data() + reply.items[1].text.size(), port)
                            .ec != std::errc{} ||
                    port == 0 || port > 65535)
                    return fail("does not know the primary of", master_);
                // On success the deadline and socket are released before found runs. found is
                // called directly because this is already a later handler.
                q->timer.cancel();
                boost::system::error_code ignored;
                q->socket.close(ignored);
                auto found = std::move(q->found);
                found(RedisAddress{reply.items[0].text, static_cast<std::uint16_t>(port)});
            });
    };
    q->socket.async_connect(
        Tcp::endpoint(address, at.port), [q, read, fail](boost::system::error_code cec) {
            if (cec) {
                *read = nullptr;
                return fail("cannot connect", cec.message());
            }
            net::async_write(q->socket, net::buffer(q->request),
                             [read, fail](boost::system::error_code wec, std::size_t) {
                                 if (wec) {
                                     *read = nullptr;
                                     return fail("cannot ask", wec.message());
                                 }
                                 (*read)();
                             });
        });
}

void SentinelLocator::OnFailover(std::shared_ptr<bool> alive, std::function<void()> moved) {
    // Drops listeners whose owners have cleared their flag, so dead entries do not pile up.
    std::erase_if(listeners_, [](const auto& l) { return !*l.first; });
    listeners_.emplace_back(std::move(alive), std::move(moved));
    // Watchers are started only once, on the first registration; later calls only add listeners.
    if (!watchers_.empty())
        return;
    for (const auto& s : sentinels_) {
        RedisClient::Settings settings;
        settings.address = s.address;
        settings.port = s.port;
        // There is one subscriber per sentinel, so an announcement still arrives while any one of
        // them is reachable.
        auto watcher = std::make_unique<RedisClient>(
            io_, settings, "sentinel " + s.address + ":" + std::to_string(s.port));
        watcher->Subscribe("+switch-master",
                           [this](std::string_view message) { Announce(message); });
        watcher->Start();
        watchers_.push_back(std::move(watcher));
    }
}

// "+switch-master NAME OLD-IP OLD-PORT NEW-IP NEW-PORT"; every sentinel announces the same
// switch, so only the first word of it moves the connections.
void SentinelLocator::Announce(std::string_view message) {
    const auto space = message.find(' ');
    // The first word must be this master's name. A message with no space is ignored.
    if (message.substr(0, space) != master_ || space == std::string_view::npos)
        return;
    const auto newAt = message.substr(message.find(' ', message.find(' ', space + 1) + 1) + 1);
    if (newAt == lastPrimary_)
        return;
    lastPrimary_ = std::string(newAt);
    VELANTI_PLATFORM_LOG(Warn, "sentinel: %s failed over, primary now %.*s", master_.c_str(),
                         static_cast<int>(newAt.size()), newAt.data());
    std::erase_if(listeners_, [](const auto& l) { return !*l.first; });
    auto listeners = listeners_; // a listener may register another
    // Each flag is checked again here, since an earlier listener may have cleared a later one's
    // flag.
    for (auto& [alive, moved] : listeners)
        if (*alive)
            moved();
}

} // namespace velanti::platform
