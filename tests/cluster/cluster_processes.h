// redis-server and platform nodes as processes on 127.0.0.1 with free ports, for cluster tests.
#pragma once

#include "child_process.h"
#include "cluster_secret.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace velanti::testing {

// Short, so that a lost node's devices leave the list within the test's patience.
inline constexpr int kLeaseSeconds = 4;

inline std::string At(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

class Redis {
public:
    Redis() : port_(FreeTcpPort()) { Start(); }
    void Start() {
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
            "--save", "", "--appendonly", "no", "--daemonize", "no"});
        EXPECT_TRUE(
            process_->WaitForOutput("Ready to accept connections", std::chrono::seconds(10)))
            << process_->Output();
    }
    void Stop() { process_->Stop(); }
    int Port() const { return port_; }
    pid_t Pid() const { return process_->Pid(); }

private:
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

struct Node {
    std::string name;
    int port = 0;
    std::unique_ptr<ChildProcess> process;

    // `extra` flags are added to the node's command line (access-token keys, for instance).
    Node(std::string nodeName, const Redis& redis, std::vector<std::string> extra = {})
        : Node(std::move(nodeName), redis.Port(), std::move(extra)) {}
    // Reaching Redis at 127.0.0.1:redisPort, which may be a relay in front of it.
    Node(std::string nodeName, int redisPort, std::vector<std::string> extra = {})
        : name(std::move(nodeName)), port(FreeTcpPort()) {
        std::vector<std::string> args{BinaryPath("server/velanti-platform"),
                                      "--listen",
                                      "127.0.0.1",
                                      "--port",
                                      std::to_string(port),
                                      "--redis",
                                      At(redisPort),
                                      "--node-id",
                                      name,
                                      "--cluster-secret-file",
                                      ClusterSecretFile(),
                                      "--lease",
                                      std::to_string(kLeaseSeconds),
                                      "--log-level",
                                      "debug"};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<ChildProcess>(args);
        EXPECT_TRUE(process->WaitForOutput("listening", std::chrono::seconds(10)))
            << process->Output();
        EXPECT_TRUE(process->WaitForOutput("cluster: publishing", std::chrono::seconds(10)))
            << process->Output();
    }
    std::string Log() const { return process->Output(); }
};

} // namespace velanti::testing
