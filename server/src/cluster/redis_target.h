// The Redis a node uses, made from its settings at start-up: the address (resolved once) or the
// sentinels, and how connections are set up. Reads the password and CA files.
#pragma once

#include "cluster/redis_address.h"
#include "cluster/redis_setup.h"
#include "options.h"

#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>

namespace velanti::platform {

struct RedisTarget {
    RedisAddress address; // unused with Sentinel
    RedisSetup setup;
    std::string description; // for log lines: never the password
};

// nullopt when the settings do not name a Redis (a single node); with `error` set when they
// are wrong. `error` never holds the password.
std::optional<RedisTarget> MakeRedisTarget(boost::asio::io_context& io, const Options& options,
                                           std::string& error);

} // namespace velanti::platform
