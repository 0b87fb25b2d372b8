// Background HTTP client: one worker thread drives a libcurl multi handle.
#pragma once

#include "httpfetch.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

// What a libFetch_ReplyHandler reads through the libFetch_Reply* functions.
struct libFetch_Reply {
    int status = 0;
    std::string body;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // final reply only, in order
    std::string error;
};

namespace httpfetch {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers; // "Name: value" lines
    std::string body;
    // Exactly one of the two is used: the plain body callback of libFetch_Get/libFetch_Post, or
    // the handler of libFetch_Request, which is also called for a cancelled request.
    libFetch_ReplyCallback callback = nullptr;
    libFetch_ReplyHandler handler = nullptr;
    void* user = nullptr;
    long timeoutSeconds = 10;
    // The largest reply body taken in; a larger one ends the request with
    // LIBFETCH_ERROR_REPLY_TOO_LARGE. Copied from the client's limit when the request is queued.
    long long maxBodyBytes = LIBFETCH_DEFAULT_REPLY_LIMIT;
};

// Adds one received header line to `reply`; a status line ("HTTP/...") starts a new reply, so
// only the final reply's lines are kept.
void CollectHeaderLine(std::string_view line, libFetch_Reply& reply);

class FetchClient {
public:
    FetchClient();
    ~FetchClient(); // cancels everything and joins the worker
    FetchClient(const FetchClient&) = delete;
    FetchClient& operator=(const FetchClient&) = delete;

    bool Ok() const { return multi_ != nullptr; }
    // Any thread. Takes the request over; the worker starts it at its next wake-up.
    void Submit(Request request);
    // Any thread. The body limit of requests queued from now on.
    void SetReplyLimit(long long bytes) { replyLimit_.store(bytes); }
    long long ReplyLimit() const { return replyLimit_.load(); }

    struct Transfer; // one request while libcurl runs it (fetch_client.cpp)

private:
    void Run();
    void StartQueued();
    void FinishDone();

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::deque<Request> queued_;           // guarded by mutex_
    bool stopping_ = false;                // guarded by mutex_
    std::unordered_set<Transfer*> active_; // worker thread only
    std::atomic<long long> replyLimit_{LIBFETCH_DEFAULT_REPLY_LIMIT};
    std::thread worker_;
};

} // namespace httpfetch
