/*
 * Runs a platform program as a child process and reads facts about it: the child's standard output
 * goes into a pipe whose first line AnnouncedPort parses for the port, while RssKib and CpuSeconds
 * read the child's /proc files by pid. FreePort and RaiseFdLimits prepare the benchmark's own
 * process, and Percentile summarises the samples it takes. Child's destructor sends SIGTERM and
 * waits, so the child ends when the Child object goes out of scope.
 */
#include "scenario_processes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velanti::platform::bench {

namespace net = boost::asio;
using Tcp = net::ip::tcp;

std::uint16_t FreePort() {
    net::io_context io;
    // Port 0 lets the kernel choose an unused loopback port; the acceptor closes on return, and
    // only the number is kept.
    Tcp::acceptor a(io, Tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

long RssKib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name is in parentheses and may hold spaces: fields count from the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping ") " starts the stream at the state field.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Field 3 (state) is the first after the name; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
            stime = std::stoull(field);
    }
    // Times are in clock ticks: 250 ticks at 100 ticks a second give 2.5 s.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank, rounded: with 200 samples and p 0.99, 0.99 * 199 + 0.5 = 197.51, so index 197.
    const auto i = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[i];
}

void RaiseFdLimits(std::size_t needed) {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    // Raising the hard limit may be refused; then the soft limit is raised to the current hard
    // limit.
    if (rl.rlim_max < needed) {
        rlimit higher{needed, needed};
        if (setrlimit(RLIMIT_NOFILE, &higher) == 0)
            return;
    }
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
}

Child::Child(std::vector<std::string> args, bool readFirstLine) {
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // argv[0] is taken as a path, not searched in PATH.
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, read returns 0 once the child closes its output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    char c;
    while (readFirstLine && read(out[0], &c, 1) == 1 && c != '\n')
        firstLine_.push_back(c);
    close(out[0]);
}

Child::~Child() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::uint16_t AnnouncedPort(const Child& platform) {
    const auto& line = platform.FirstLine();
    const auto colon = line.rfind(':');
    if (colon == std::string::npos)
        throw std::runtime_error("no port in the platform's first line: " + line);
    return static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
}

} // namespace velanti::platform::bench
