// Devices that behave as real ones towards the platform: each holds its own link through the load
// balancer, logs in, answers every connect request with an offer, and when its link drops (or
// its login is not answered within 10 s) links and logs in again after a pause: 3 s plus up to
// 1 s of jitter, doubling after each failed attempt up to 30 s, as the SDK does. The devices are
// spread over a few threads, each with its own I/O context.
#pragma once

#include "record.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace velanti::platform::chaos {

struct FleetState;

class DeviceFleet {
public:
    DeviceFleet(boost::asio::ip::tcp::endpoint proxy, std::size_t devices, std::size_t threads);
    ~DeviceFleet();
    DeviceFleet(const DeviceFleet&) = delete;
    DeviceFleet& operator=(const DeviceFleet&) = delete;

    const std::vector<PeerUuid>& Ids() const;
    std::size_t Online() const;
    // A device logged in at the moment of asking, picked at random; nothing when none is.
    std::optional<PeerUuid> RandomOnline() const;
    // Links dropped and logins accepted since the start.
    std::size_t Drops() const;
    std::size_t Logins() const;

private:
    std::unique_ptr<FleetState> state_;
};

} // namespace velanti::platform::chaos
