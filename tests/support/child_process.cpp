/*
 * Runs a program as a forked child whose stdout and stderr both go to one fresh temporary file,
 * and lets a test poll that file and the child's exit status while it runs. Running reaps the
 * child without blocking and caches its status; Wait and Stop are built on Running, and the
 * destructor kills a child that was never reaped and deletes the file. The free functions search
 * the collected output, probe loopback ports and resolve paths of built programs.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Copied below so the child inherits the test's whole environment, with the extra entries after
// it.
extern char** environ;

namespace velanti::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv) {
    // mkstemp replaces the six X's in place and opens the file; the path is kept so Output can
    // reopen it by name and the destructor can unlink it.
    char pattern[] = "/tmp/velanti-child-XXXXXX";
    const int fd = mkstemp(pattern);
    outputPath_ = pattern;
    // The pointer arrays are built before fork, so the child only has to call dup2, close and
    // execve.
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    for (auto& e : extraEnv)
        env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        // Both streams share the one descriptor, so stdout and stderr interleave in the file in
        // the order they were written.
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        execve(args[0], args.data(), envp.data());
        // _exit skips the parent's atexit handlers and stdio buffers copied by fork; a failed
        // execve therefore shows up as exit status 127 from Wait.
        _exit(127);
    }
    // The parent never reads through this descriptor; Output reopens the file by its path.
    close(fd);
}

ChildProcess::~ChildProcess() {
    // A child that was never reaped is killed so no process outlives the object.
    if (pid_ > 0 && !exited_)
        Stop(SIGKILL);
    unlink(outputPath_.c_str());
}

bool ChildProcess::Running() {
    if (exited_ || pid_ <= 0)
        return false;
    int status = 0;
    // Once waitpid reports the pid, the status is cached and exited_ set, so later calls never
    // wait on a pid that was already reaped.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = status;
        return false;
    }
    return true;
}

std::string ChildProcess::Output() const {
    std::ifstream in(outputPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rereads the whole file every 50 ms; the check after the loop means a zero timeout still looks
// once.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 int count) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (CountOccurrences(Output(), text) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return CountOccurrences(Output(), text) >= count;
}

// Exit code for a normal exit, the negated signal for a killed child (SIGTERM, 15, gives -15), -1
// otherwise, and -1000 if still running at the deadline.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1000;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status_))
        return WEXITSTATUS(status_);
    return WIFSIGNALED(status_) ? -WTERMSIG(status_) : -1;
}

// A child that outlasts `timeout` after the signal gets SIGKILL and five more seconds, so the
// usual result is then -9.
int ChildProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    if (Running())
        kill(pid_, signal);
    int result = Wait(timeout);
    if (result == -1000) {
        kill(pid_, SIGKILL);
        result = Wait(std::chrono::seconds(5));
    }
    return result;
}

// Each search resumes after the previous match, so matches never overlap: "aa" in "aaaa" counts 2.
int CountOccurrences(const std::string& haystack, const std::string& text) {
    int n = 0;
    for (size_t at = haystack.find(text); at != std::string::npos;
         at = haystack.find(text, at + text.size()))
        ++n;
    return n;
}

std::string LastLineStartingWith(const std::string& output, const std::string& prefix) {
    std::istringstream lines(output);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        // rfind at position 0 only tests the line's start; later matches overwrite earlier ones,
        // so the last wins.
        if (line.rfind(prefix, 0) == 0)
            last = line;
    }
    return last;
}

long long FieldValue(const std::string& line, const std::string& key) {
    // The leading space keeps "xkey=" from matching "key=", and atoll reads leading digits: in "a
    // n=42 ms", key "n" gives 42.
    const std::string needle = " " + key + "=";
    const size_t at = line.find(needle);
    if (at == std::string::npos)
        return -1;
    return std::atoll(line.c_str() + at + needle.size());
}

namespace {
// Port 0 lets the kernel pick an unused loopback port, read back with getsockname; closing the
// socket frees it again before the caller binds.
int FreePort(int type) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}
} // namespace

int FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}
int FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}

// VELANTI_BINARY_DIR is fixed at compile time; without it the relative path comes back as given.
std::string BinaryPath(const std::string& relative) {
#ifdef VELANTI_BINARY_DIR
    return std::string(VELANTI_BINARY_DIR) + "/" + relative;
#else
    return relative;
#endif
}

} // namespace velanti::testing
