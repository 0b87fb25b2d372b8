// The programs a cluster benchmark runs as children on loopback: redis-server and velanti-platform
// nodes, each stopped when its owner goes away; and what /proc says about them.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velanti::platform::bench {

std::uint16_t FreePort();

// Resident memory of a process, in KiB; -1 when it cannot be read.
long RssKib(pid_t pid);

// User plus system CPU time a process has used so far, in seconds; -1 when it cannot be read.
double CpuSeconds(pid_t pid);

// Raises this process's descriptor limit towards `needed` (children inherit it).
void RaiseFdLimits(std::size_t needed);

// A child process, ended with SIGTERM and reaped when this goes away. When `readFirstLine` is set,
// the constructor waits for the child's first line of standard output.
class Child {
public:
    Child(std::vector<std::string> args, bool readFirstLine);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }
    const std::string& FirstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    std::string firstLine_;
};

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
