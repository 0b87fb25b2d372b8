// The --redis setting as operators write it: HOST:PORT, redis://[USER[:PASSWORD]@]HOST:PORT
// or rediss://... for TLS. Parsing never resolves names and never puts the password into an
// error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velanti::platform {

struct RedisUrl {
    std::string host; // as written, without IPv6 brackets
    std::uint16_t port = 6379;
    std::string user;     // empty: the default user
    std::string password; // empty: no AUTH unless a password file gives one
    bool tls = false;     // rediss://
};

// nullopt with `error` set when the text is malformed; `error` never holds the password.
std::optional<RedisUrl> ParseRedisUrl(const std::string& text, std::string& error);

// The text with its password replaced by "***", for log lines.
std::string RedactedRedisUrl(const RedisUrl& url);

} // namespace velanti::platform
