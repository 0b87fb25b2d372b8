// A server on 127.0.0.1 (free port) that answers every request with the same bytes, exactly as
// given, and then closes the connection: replies a well-behaved server would never send (a
// Content-Length that lies, a body that runs on to the close) are written as they are.
#pragma once

#include <string>
#include <thread>

namespace httpfetch::testing {

class RawReplyServer {
public:
    explicit RawReplyServer(std::string reply);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string Url() const;

private:
    void Serve();

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

} // namespace httpfetch::testing
