// The --redis setting: HOST:PORT (or [V6]:PORT), resolved once at start-up so that the I/O
// thread never waits for name resolution when it reconnects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velanti::platform {

struct RedisAddress {
    std::string address; // numeric
    std::uint16_t port = 0;
};

// nullopt with `error` set when the text is malformed or the host does not resolve.
std::optional<RedisAddress> ResolveRedisAddress(const std::string& hostPort, std::string& error);

} // namespace velanti::platform
