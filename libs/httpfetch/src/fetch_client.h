// Background HTTP client: one worker thread drives a libcurl multi handle.
#pragma once

#include "httpfetch.h"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace httpfetch {

struct Request {
    std::string url;
    std::string contentType;
    bool post = false;
    std::string body;
    libFetch_ReplyCallback callback = nullptr;
    void* user = nullptr;
    long timeoutSeconds = 10;
};

class FetchClient {
public:
    FetchClient();
    ~FetchClient(); // cancels everything and joins the worker
    FetchClient(const FetchClient&) = delete;
    FetchClient& operator=(const FetchClient&) = delete;

    bool ok() const { return multi_ != nullptr; }
    // Any thread. Takes the request over; the worker starts it at its next wake-up.
    void submit(Request request);

private:
    struct Transfer;
    void run();
    void startQueued();
    void finishDone();

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::deque<Request> queued_;           // guarded by mutex_
    bool stopping_ = false;                // guarded by mutex_
    std::unordered_set<Transfer*> active_; // worker thread only
    std::thread worker_;
};

} // namespace httpfetch
