// What the platform's scenario benchmarks share: programs run as children on loopback, what
// /proc says about them, and percentiles of the samples taken.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

// The value below which the share `p` (0..1) of the samples lies; the nearest sample is taken.
double Percentile(std::vector<double> samples, double p);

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

// The port a platform program announced in its first line ("... listening on ADDRESS:PORT");
// throws std::runtime_error when the line holds none.
std::uint16_t AnnouncedPort(const Child& platform);

} // namespace velanti::platform::bench
