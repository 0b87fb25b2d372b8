// redis-server and redis-sentinel processes with the settings a test needs (ACL users, TLS,
// replicas, sentinels), an administrator's connection to them, and plain HTTP GETs to a node;
// everything on 127.0.0.1 with free ports.
#pragma once

#include "child_process.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velanti::testing {

class RedisProcess {
public:
    // Listens on Port() (plain) with `extra` flags added; ready when it says so.
    explicit RedisProcess(std::vector<std::string> extra = {});
    int Port() const { return port_; }
    ChildProcess& Process() { return *process_; }

private:
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

// One redis-sentinel watching `master` at 127.0.0.1:primaryPort under the name `name`, with a
// quorum of `quorum` and short failure times so a test sees a failover within seconds.
class SentinelProcess {
public:
    SentinelProcess(const std::string& name, int primaryPort, int quorum);
    ~SentinelProcess();
    int Port() const { return port_; }
    ChildProcess& Process() { return *process_; }

private:
    int port_;
    std::string config_;
    std::unique_ptr<ChildProcess> process_;
};

// One command as an administrator at 127.0.0.1:port, optionally authenticating first. The
// reply as text: a status, string or integer as written, an array's items joined with '\n',
// an error as "ERR ...". Nothing when the connection fails.
std::optional<std::string> RedisCommand(int port, const std::vector<std::string>& args,
                                        const std::string& user = {},
                                        const std::string& password = {});

// A plain HTTP GET of `target` from 127.0.0.1:port: the status and the body (status 0: no
// answer).
struct HttpAnswer {
    unsigned status = 0;
    std::string body;
};
HttpAnswer HttpGet(int port, const std::string& target);

} // namespace velanti::testing
