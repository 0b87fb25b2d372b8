#include "document_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace velanti::app::testing {
namespace {

// Matches on a lowercased copy; the name must already be lowercase. Positions found in the copy
// index the original head, so the value keeps its case. The leading "\r\n" keeps the request line
// from matching, and an absent header gives an empty string.
std::string HeaderValue(const std::string& head, std::string name) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    name = "\r\n" + name + ":";
    const size_t at = lower.find(name);
    if (at == std::string::npos)
        return {};
    const size_t start = head.find_first_not_of(' ', at + name.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

} // namespace

DocumentServer::DocumentServer(std::string body, bool hold) : body_(std::move(body)), hold_(hold) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in a zeroed address lets the kernel pick a free port, and getsockname reads it back.
    // On any failure port_ stays 0 and no thread starts.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

DocumentServer::~DocumentServer() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the lock before the notify, so a Serve held on hold_ wakes and
        // returns without replying.
        stopping_ = true;
    }
    changed_.notify_all();
    // The shutdown makes a blocked accept fail, which ends AcceptLoop. The join comes before
    // close, so the thread never uses a closed descriptor.
    shutdown(listener_, SHUT_RDWR); // wakes accept()
    if (acceptor_.joinable())
        acceptor_.join();
    close(listener_);
}

std::string DocumentServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool DocumentServer::WaitForRequest(int seconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [this] { return !requests_.empty(); });
}

std::vector<SeenRequest> DocumentServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void DocumentServer::Release() {
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
    }
    changed_.notify_all();
}

// One connection at a time is all these tests need.
void DocumentServer::AcceptLoop() {
    for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        Serve(fd);
        close(fd);
    }
}

void DocumentServer::Serve(int fd) {
    std::string head;
    char chunk[4096];
    // Reads only up to the blank line after the headers; a request body is never read.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return;
        head.append(chunk, static_cast<size_t>(n));
    }
    // The path is taken from the request line "METHOD path VERSION", between its first and second
    // spaces.
    const size_t pathStart = head.find(' ') + 1;
    SeenRequest request{head.substr(pathStart, head.find(' ', pathStart) - pathStart),
                        HeaderValue(head, "accept")};
    {
        std::unique_lock lock(mutex_);
        requests_.push_back(request);
        // The notify comes before the hold wait, so WaitForRequest returns true while the reply is
        // still held.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_ || stopping_; });
        if (stopping_)
            return;
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" +
                              body_;
    // MSG_NOSIGNAL makes the send fail with an error instead of raising SIGPIPE if the client has
    // already closed.
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

} // namespace velanti::app::testing
