// A one-document HTTP/1.1 server on 127.0.0.1 (free port) for the version-check tests: every GET
// is answered with the same body. Requests can be held until Release(), to let a test change
// things while a reply is in flight.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velanti::app::testing {

struct SeenRequest {
    std::string path;
    std::string accept; // the Accept header
};

class DocumentServer {
public:
    explicit DocumentServer(std::string body, bool hold = false);
    ~DocumentServer();
    DocumentServer(const DocumentServer&) = delete;
    DocumentServer& operator=(const DocumentServer&) = delete;

    std::string Url(const std::string& path) const;
    // Waits until a request has arrived (true) or `seconds` have passed (false).
    bool WaitForRequest(int seconds);
    std::vector<SeenRequest> Requests();
    // Answers held requests.
    void Release();

private:
    void AcceptLoop();
    void Serve(int fd);

    const std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_;                         // guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
    std::vector<SeenRequest> requests_; // guarded by mutex_
    std::thread acceptor_;
};

} // namespace velanti::app::testing
