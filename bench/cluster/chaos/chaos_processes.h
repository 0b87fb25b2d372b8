// The programs of the chaos run as children on 127.0.0.1: a Redis primary and its replica, three
// sentinels, the platform nodes (finding Redis through the sentinels) and haproxy in front of
// them. Each can be killed, stopped or restarted on its own port, as an operator's machine would
// see it.
#pragma once

#include "child_process.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velanti::platform::chaos {

using velanti::testing::ChildProcess;

// redis-server without persistence: a restart comes back empty, as after a lost machine.
class RedisServer {
public:
    // A replica of `primaryPort` when it is given.
    explicit RedisServer(std::optional<int> primaryPort = std::nullopt);
    ~RedisServer(); // also removes the snapshot a replica's sync wrote
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;
    int Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }
    void Stop() { process_->Stop(); }
    // Starts it again on the same port and with the same role.
    void Start();

private:
    int port_;
    std::optional<int> primaryPort_;
    std::string snapshot_;
    std::unique_ptr<ChildProcess> process_;
};

// Three sentinels with a quorum of two watching `master`. A primary stopped for less than the
// down time (8 s) is not failed over, so a short stall and a restart stay what they are.
class Sentinels {
public:
    Sentinels(const std::string& master, int primaryPort);
    ~Sentinels();
    Sentinels(const Sentinels&) = delete;
    Sentinels& operator=(const Sentinels&) = delete;
    // "127.0.0.1:P1,127.0.0.1:P2,127.0.0.1:P3" for --redis-sentinel.
    std::string List() const;
    // The primary's port as the first sentinel knows it; nothing when it does not answer.
    std::optional<int> PrimaryPort() const;
    // SENTINEL FAILOVER, repeated for up to `within` while the sentinels still learn the replica.
    bool Failover(std::chrono::seconds within) const;

private:
    std::string master_;
    std::vector<int> ports_;
    std::vector<std::string> configs_;
    std::vector<std::unique_ptr<ChildProcess>> processes_;
};

// One velanti-platform node on a fixed port, so that haproxy's list of servers stays valid across
// its restarts; it restarts under the same node name.
class PlatformNode {
public:
    PlatformNode(std::string program, std::string name, std::vector<std::string> clusterArgs);
    ~PlatformNode(); // SIGTERM: the node says it leaves
    PlatformNode(const PlatformNode&) = delete;
    PlatformNode& operator=(const PlatformNode&) = delete;
    const std::string& Name() const { return name_; }
    int Port() const { return port_; }
    bool Running() const { return process_ && process_->Running(); }
    // Empty while the node is not running.
    std::string Log() const { return process_ ? process_->Output() : std::string(); }
    void Kill(); // SIGKILL: no goodbye to the cluster, no closing of its links
    // False when the node did not say it listens and publishes within 15 s.
    bool Start();

private:
    std::string program_;
    std::string name_;
    std::vector<std::string> clusterArgs_;
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

// haproxy in TCP mode, balancing leastconn over the nodes with the /healthz check of
// packaging/haproxy.cfg.
class Haproxy {
public:
    explicit Haproxy(const std::vector<std::unique_ptr<PlatformNode>>& nodes);
    ~Haproxy();
    Haproxy(const Haproxy&) = delete;
    Haproxy& operator=(const Haproxy&) = delete;
    int Port() const { return port_; }
    bool Running() const { return process_->Running(); }

private:
    int port_;
    std::string config_;
    std::unique_ptr<ChildProcess> process_;
};

// One command to 127.0.0.1:port; the reply as text (an array's items joined with '\n'), nothing
// when there is no connection or no reply within 2 s.
std::optional<std::string> RedisCommand(int port, const std::vector<std::string>& args);

} // namespace velanti::platform::chaos
