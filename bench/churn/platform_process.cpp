#include "platform_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace velanti::bench {

bool PlatformProcess::Start(const char* program) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    pid_ = fork();
    if (pid_ < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        return false;
    }
    if (pid_ == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl(program, program, "--listen", "127.0.0.1", "--port", "0", "--log-level", "error",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    output_ = pipeEnds[0];

    // "velanti-platform listening on 127.0.0.1:<port>"
    std::string line;
    pollfd wait{output_, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (poll(&wait, 1, 10000) <= 0)
            return false;
        char chunk[256];
        const ssize_t got = read(output_, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        line.append(chunk, static_cast<size_t>(got));
    }
    const size_t colon = line.rfind(':', line.find('\n'));
    if (colon == std::string::npos)
        return false;
    port_ = std::atoi(line.c_str() + colon + 1);
    return port_ > 0;
}

void PlatformProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (output_ >= 0) {
        close(output_);
        output_ = -1;
    }
}

} // namespace velanti::bench
