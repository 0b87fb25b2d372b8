// coturn (turnserver) on 127.0.0.1 with a free port, for the relay tests.
#pragma once

#include <string>
#include <sys/types.h>

namespace velanti::rtc::testing {

class TurnServer {
public:
    // Starts the server and waits until it listens; Running() tells whether it came up.
    TurnServer();
    ~TurnServer();
    bool Running() const { return pid_ > 0 && port_ > 0; }
    int Port() const { return port_; }
    std::string Url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }
    static constexpr const char* kUser = "velanti";
    static constexpr const char* kCredential = "s3cret:with@chars";

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on (UDP and TCP), for an unreachable server.
int FreePort();

} // namespace velanti::rtc::testing
