// A child process for end-to-end tests: started with arguments and extra environment, its
// output collected in a file that the test can search while it runs.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velanti::testing {

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running();
    // Everything the process printed so far (stdout and stderr).
    std::string Output() const;
    // Waits until the output contains `text` `count` times.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout, int count = 1);
    // Sends `signal` and waits for the exit; returns the exit status (or -signal).
    int Stop(int signal = 15, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for a normal exit; returns its status, or -1000 on time-out.
    int Wait(std::chrono::milliseconds timeout);
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
    std::string outputPath_;
};

// Counts occurrences of `text` in `haystack`.
int CountOccurrences(const std::string& haystack, const std::string& text);

// The last line of `output` that starts with `prefix`, or "".
std::string LastLineStartingWith(const std::string& output, const std::string& prefix);

// Value of "key=<number>" in a line, or -1.
long long FieldValue(const std::string& line, const std::string& key);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();
int FreeUdpPort();

// Directory of the built programs (set by CMake through VELANTI_BINARY_DIR).
std::string BinaryPath(const std::string& relative);

} // namespace velanti::testing
