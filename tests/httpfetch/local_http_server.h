// A small HTTP/1.1 server on 127.0.0.1 (free port) for the client tests.
//
// Routes: GET /hello -> 200 "hello world"; GET /missing -> 404 "no such thing";
// POST /echo -> 200 with the request body; GET /slow -> answers only when the server stops;
// /moved/<code> -> that redirect status to /echo (303: to /hello); /redirect?to=<url> -> 307 to
// <url>; /resources/create -> 201 with a relative Location and two Link lines (any method);
// /resources/create?location=<url> -> 201 with Location <url>.
// Every request's method, path, headers and body are recorded.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httpfetch::testing {

struct SeenRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string Url(const std::string& path) const;
    std::vector<SeenRequest> Requests();

private:
    void AcceptLoop();
    void Serve(int fd);

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<SeenRequest> requests_;
    std::vector<std::thread> connections_; // accept thread only, joined by the destructor
    std::thread acceptor_;
};

} // namespace httpfetch::testing
