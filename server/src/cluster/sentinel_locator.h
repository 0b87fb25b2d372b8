// Finds the Redis primary through Redis Sentinel and announces failovers. Asks the sentinels in
// turn (SENTINEL get-master-addr-by-name), each within a short time, and listens to each one's
// +switch-master channel; both on the I/O thread, never blocking it.
#pragma once

#include "cluster/redis_address.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velanti::platform {

class RedisClient;

class SentinelLocator {
public:
    SentinelLocator(boost::asio::io_context& io, std::vector<RedisAddress> sentinels,
                    std::string master);
    ~SentinelLocator();
    SentinelLocator(const SentinelLocator&) = delete;
    SentinelLocator& operator=(const SentinelLocator&) = delete;

    const std::string& Master() const { return master_; }

    // `found` runs later on the I/O thread with the primary's address, or nullopt when no
    // sentinel named one in time.
    void Locate(std::function<void(std::optional<RedisAddress>)> found);

    // `moved` runs on the I/O thread each time a sentinel announces a new primary for this
    // master, while *alive holds. Starts listening on first use.
    void OnFailover(std::shared_ptr<bool> alive, std::function<void()> moved);

private:
    struct Query;
    void Ask(std::shared_ptr<Query> query);
    void Announce(std::string_view message);

    boost::asio::io_context& io_;
    std::vector<RedisAddress> sentinels_;
    std::string master_;
    std::chrono::milliseconds timeout_{1000};
    std::vector<std::unique_ptr<RedisClient>> watchers_;
    std::vector<std::pair<std::shared_ptr<bool>, std::function<void()>>> listeners_;
    std::string lastPrimary_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace velanti::platform
