// A TCP relay in front of redis-server that holds Redis's replies back for a while on command
// connections, and passes a subscriber connection's traffic at once. A node behind it reads the
// messages of its channel before the replies to what it sent earlier: the order a busy node can
// see, made certain.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace velanti::platform::testing {

class SlowReplyProxy {
public:
    // Listens on a free port of 127.0.0.1 and relays to 127.0.0.1:redisPort.
    SlowReplyProxy(std::uint16_t redisPort, std::chrono::milliseconds replyDelay);
    ~SlowReplyProxy();
    SlowReplyProxy(const SlowReplyProxy&) = delete;
    SlowReplyProxy& operator=(const SlowReplyProxy&) = delete;

    std::uint16_t Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace velanti::platform::testing
