// The programs a cluster benchmark runs as children on loopback: redis-server and velanti-platform
// nodes, each stopped when its owner goes away.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "scenario_processes.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velanti::platform::bench {

// redis-server on a free port, without persistence.
class Redis {
public:
    Redis();
    std::uint16_t Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }
    // A numeric field of INFO memory (e.g. "used_memory"); -1 when Redis does not answer.
    long long InfoField(const std::string& name) const;

private:
    std::uint16_t port_;
    std::unique_ptr<Child> process_;
};

// One velanti-platform node on a free port, sharing `redis`.
class Node {
public:
    Node(const std::string& program, const Redis& redis, const std::string& name);
    pid_t Pid() const { return process_->Pid(); }
    std::uint16_t Port() const { return port_; }
    boost::asio::ip::tcp::endpoint Endpoint() const;

private:
    std::unique_ptr<Child> process_;
    std::uint16_t port_ = 0;
};

} // namespace velanti::platform::bench
