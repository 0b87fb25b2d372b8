// velanti-platform as a child process on a free 127.0.0.1 port: it is started with port 0 and
// the port it chose is read from its first line of output.
#pragma once

#include <sys/types.h>

namespace velanti::bench {

class PlatformProcess {
public:
    PlatformProcess() = default;
    PlatformProcess(const PlatformProcess&) = delete;
    PlatformProcess& operator=(const PlatformProcess&) = delete;
    ~PlatformProcess() { Stop(); }

    // False when the program cannot be started or names no port within 10 s.
    bool Start(const char* program);
    void Stop();
    int Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int output_ = -1; // kept open: the platform must never write into a closed pipe
    int port_ = 0;
};

} // namespace velanti::bench
