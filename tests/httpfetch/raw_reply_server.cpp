/*
 * Answers each connection on a loopback port with the same reply_ bytes, one connection at a time
 * on a single thread. For each one it reads up to the end of the request head, writes reply_ until
 * done or until send fails, then half-closes and closes. The destructor's shutdown of the listener
 * makes accept fail, which ends Serve.
 */
#include "raw_reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httpfetch::testing {

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any step fails, port_ stays 0 and no thread is started.
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

RawReplyServer::~RawReplyServer() {
    shutdown(listener_, SHUT_RDWR); // wakes accept()
    if (thread_.joinable())
        thread_.join();
    close(listener_);
}

std::string RawReplyServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/document";
}

void RawReplyServer::Serve() {
    for (;;) {
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string head;
        char chunk[1024];
        // Only the head is read; a request body is left unread.
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            head.append(chunk, static_cast<size_t>(n));
        }
        // The client may stop reading part-way (that is what a limit is for): a failed send
        // only ends this connection.
        size_t sent = 0;
        while (sent < reply_.size()) {
            const ssize_t n = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        // Half-closing after the last byte marks the end of a reply that has no length, such as
        // one that runs to the close.
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

} // namespace httpfetch::testing
