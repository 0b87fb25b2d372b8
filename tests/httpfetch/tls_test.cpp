// https:// peers are verified: a server with a self-signed certificate gets no request through.
#include "httpfetch.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

using namespace std::chrono_literals;

namespace {

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// `openssl s_server` on 127.0.0.1 with a fresh self-signed certificate for 127.0.0.1.
class SelfSignedServer {
public:
    // Builds the fixture in order: key and certificate first, then a free port, then the forked
    // s_server. Any failure returns early with ready_ still false, which the test asserts on
    // before sending anything.
    SelfSignedServer() {
        char pattern[] = "/tmp/velanti-tls-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 "
                                 "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                                 "-keyout " +
                                 dir_ + "/key.pem -out " + dir_ +
                                 "/cert.pem "
                                 ">/dev/null 2>&1";
        // If openssl is missing or fails, pid_ stays -1, so the destructor only removes the
        // directory.
        if (std::system(make.c_str()) != 0)
            return;
        port_ = FreePort();
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child's stdout goes into the pipe so the parent can watch for the "ACCEPT" line.
            dup2(out[1], STDOUT_FILENO);
            const std::string accept = "127.0.0.1:" + std::to_string(port_);
            const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
            // With -www, s_server answers a GET with a status page, so any byte that arrives means
            // the handshake was accepted.
            execlp("openssl", "openssl", "s_server", "-www", "-accept", accept.c_str(), "-cert",
                   cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent drops its write end so that read() returns 0 once the child exits. Without
        // this, a failed exec would hold the loop until the poll timeout.
        close(out[1]);
        // s_server prints a line "ACCEPT" once it listens; give it 10 s.
        std::string seen;
        char chunk[256];
        pollfd wait{out[0], POLLIN, 0};
        // "ACCEPT" may be split across two reads, so the output builds up in seen. The loop ends
        // on the word, on 10 s without data, or on EOF or error.
        while (seen.find("ACCEPT") == std::string::npos && poll(&wait, 1, 10000) == 1) {
            const ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            seen.append(chunk, static_cast<size_t>(n));
        }
        ready_ = seen.find("ACCEPT") != std::string::npos;
        close(out[0]);
    }
    // Stops and reaps the server before removing the directory that holds its key and certificate.
    ~SelfSignedServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool Ready() const { return ready_; }
    // Uses the IP address that the certificate's subjectAltName names, so only the untrusted
    // issuer can make the request fail, not a name mismatch.
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(HttpFetchTls, UntrustedCertificateFailsTheRequest) {
    SelfSignedServer server;
    ASSERT_TRUE(server.Ready());
    ASSERT_EQ(libFetch_curl_init(), 0);
    // Shared by the fetch callback and the test thread. A length of -1 means no callback has run
    // yet.
    struct Result {
        std::mutex mutex;
        std::condition_variable done;
        int length = -1;
    } result;
    ASSERT_EQ(libFetch_Get(
                  server.Url().c_str(), "",
                  [](void* user, int length, const char*) {
                      auto* r = static_cast<Result*>(user);
                      std::lock_guard lock(r->mutex);
                      r->length = length;
                      r->done.notify_all();
                      return 0;
                  },
                  &result, 10),
              0);
    {
        std::unique_lock lock(result.mutex);
        // The predicate also covers a callback that ran before the wait began.
        ASSERT_TRUE(result.done.wait_for(lock, 15s, [&] { return result.length >= 0; }));
    }
    // A rejected certificate is expected to reach the callback as a length of 0.
    EXPECT_EQ(result.length, 0) << "the status page of s_server must not come through";
    libFetch_curl_Deinit();
}

} // namespace
