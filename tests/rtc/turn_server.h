// coturn (turnserver) on 127.0.0.1 with a free port, for the relay tests.
#pragma once

#include <string>
#include <sys/types.h>

namespace rtctest {

class TurnServer {
public:
    // Starts the server and waits until it listens; running() tells whether it came up.
    TurnServer();
    ~TurnServer();
    bool running() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }
    static constexpr const char* kUser = "velanti";
    static constexpr const char* kCredential = "s3cret:with@chars";

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on (UDP and TCP), for an unreachable server.
int freePort();

} // namespace rtctest
