/*
 * Starts a TURN server as a child process for the relay tests, on loopback at a randomly picked
 * free port with a relay range of 100 ports, and stops it when the object is destroyed. FreePort
 * finds ports by test-binding them. The constructor forks and execs turnserver with its output
 * sent to /dev/null, then polls the listening port by TCP connect. port_ is set only once a
 * connect succeeds, and pid_ becomes -1 if the child exits first, so Running() is true only for a
 * server that actually came up. The destructor terminates and reaps the child.
 */
#include "turn_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velanti::rtc::testing {

namespace {

// Binds a loopback socket of the given type and closes it at once, so the port is known free only
// at the moment of the check.
bool CanBind(int type, int port) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A TCP connect to the port succeeds only once something listens there.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

// Draws ports in 20000..39999 from one generator seeded once and kept across calls, until a port
// binds for both UDP and TCP.
int FreePort() {
    static std::mt19937 random{std::random_device{}()};
    for (;;) {
        const int port = 20000 + int(random() % 20000);
        if (CanBind(SOCK_DGRAM, port) && CanBind(SOCK_STREAM, port))
            return port;
    }
}

TurnServer::TurnServer() {
    const int port = FreePort();
    // Rounded down to a multiple of 100, e.g. 31257 gives 31200 and relay ports 31200 to 31299;
    // only the drawn port itself was probed.
    const int relayBase = FreePort() / 100 * 100;
    const std::string dir =
        "/tmp/velanti-turn-" + std::to_string(getpid()) + "-" + std::to_string(port);
    std::vector<std::string> args = {"turnserver",
                                     "-n",
                                     "--listening-ip=127.0.0.1",
                                     "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port),
                                     "--min-port=" + std::to_string(relayBase),
                                     "--max-port=" + std::to_string(relayBase + 99),
                                     "--lt-cred-mech",
                                     std::string("--user=") + kUser + ":" + kCredential,
                                     "--realm=velanti.test",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--allow-loopback-peers",
                                     "--no-stdout-log",
                                     "--log-file=/dev/null",
                                     "--pidfile=" + dir + ".pid",
                                     "--no-rfc5780",
                                     "--no-stun-backward-compatibility"};
    // In the child, stdout and stderr go to /dev/null and execvp searches PATH for turnserver; if
    // exec fails, _exit(127) ends the child without running the parent's cleanup.
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Polls every 50 ms, at most 100 times (about 5 s); on timeout port_ stays 0 and Running() is
    // false.
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
        if (Accepts(port)) {
            port_ = port;
            return;
        }
        int status;
        // WNOHANG reaps a child that already exited without blocking; pid_ = -1 then keeps the
        // destructor from signalling it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// SIGTERM, then a blocking waitpid so no zombie outlives the object.
TurnServer::~TurnServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

} // namespace velanti::rtc::testing
