/*
 * Serves the client tests on a loopback port the kernel picks. The constructor binds and starts an
 * accept thread, which starts one thread per connection running Serve. Serve reads one request
 * head and its Content-Length body, records the request in requests_ under mutex_, answers by path
 * and closes. /slow parks its thread on stopped_ until the destructor sets stopping_, so the
 * destructor has to wake those threads before it joins them. Requests returns a copy taken under
 * the same mutex.
 */
#include "local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace httpfetch::testing {

LocalHttpServer::LocalHttpServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // SO_REUSEADDR is set before bind.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any setup step fails, port_ stays 0 and no thread is started.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. First stopping_ is set and stopped_ notified, which releases any /slow
// handler. Then shutdown makes accept fail so AcceptLoop returns. The acceptor is joined before
// connections_ is walked, because only the acceptor appends to that vector.
LocalHttpServer::~LocalHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    shutdown(listener_, SHUT_RDWR); // wakes accept()
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto& t : connections_)
        t.join();
    close(listener_);
}

std::string LocalHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> LocalHttpServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LocalHttpServer::AcceptLoop() {
    for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

void LocalHttpServer::Serve(int fd) {
    std::string data;
    char chunk[4096];
    size_t headerEnd;
    // Reads until the blank line that ends the head. A peer that closes first is dropped without
    // being recorded.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            close(fd);
            return;
        }
        data.append(chunk, static_cast<size_t>(n));
    }
    SeenRequest request;
    const std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    request.method = requestLine.substr(0, requestLine.find(' '));
    // The path is what lies between the first and the last space. For "GET /hello HTTP/1.1" the
    // method is GET, the last space is at 10, and substr(4, 10−3−1) gives "/hello".
    request.path = requestLine.substr(request.method.size() + 1,
                                      requestLine.rfind(' ') - request.method.size() - 1);
    // Each header line starts two past the previous CRLF; the last line ends where head ends.
    // Names are lower-cased, a repeated name keeps its last value, and leading spaces after the
    // colon are skipped.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return std::tolower(c); });
            request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        lineEnd = next;
    }
    // The body starts with whatever followed the head in the first reads. Reading continues until
    // Content-Length bytes arrive or the peer closes.
    const size_t bodyLength =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < bodyLength) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        request.body.append(chunk, static_cast<size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    int status = 200;
    std::string body;
    std::string extraHeaders;
    const std::string kRedirectTo = "/redirect?to=";
    const std::string kCreateAt = "/resources/create?location=";
    if (request.path == "/hello") {
        body = "hello world";
    } else if (request.path == "/echo") {
        body = request.body;
    } else if (request.path == "/slow") {
        // Holds this connection thread until the destructor sets stopping_.
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
        body = "too late";
    } else if (request.path.rfind("/moved/", 0) == 0) {
        // The status comes from the digits after "/moved/": 303 points to /hello and any other
        // code to /echo.
        status = std::atoi(request.path.c_str() + 7);
        extraHeaders = status == 303 ? "Location: /hello\r\n" : "Location: /echo\r\n";
    } else if (request.path.rfind(kRedirectTo, 0) == 0) {
        status = 307;
        extraHeaders = "Location: " + request.path.substr(kRedirectTo.size()) + "\r\n";
    } else if (request.path.rfind(kCreateAt, 0) == 0) {
        status = 201;
        body = "created";
        extraHeaders = "Location: " + request.path.substr(kCreateAt.size()) + "\r\n";
    } else if (request.path == "/resources/create") {
        status = 201;
        body = "created";
        extraHeaders = "Location: ../session/7\r\n"
                       "Link: <stun:stun.example.net>; rel=\"ice-server\"\r\n"
                       "link:   <turn:turn.example.net?transport=udp>; rel=\"ice-server\"; "
                       "username=\"user\"; credential=\"pass\"   \r\n";
    } else {
        status = 404;
        body = "no such thing";
    }
    // Only two reason phrases are used: " OK" below 400 (a 201 is "201 OK") and " Not Found" from
    // 400 up.
    const std::string reply =
        "HTTP/1.1 " + std::to_string(status) + (status < 400 ? " OK" : " Not Found") +
        "\r\nContent-Type: text/plain\r\n" + extraHeaders +
        "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a write to a peer that already closed into an error return instead of
    // SIGPIPE.
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
}

} // namespace httpfetch::testing
