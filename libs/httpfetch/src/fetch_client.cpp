#include "fetch_client.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace httpfetch {

// Everything one easy handle needs while it is attached to the multi handle.
struct FetchClient::Transfer {
    Request request;
    libFetch_Reply reply;
    bool tooLarge = false; // the body grew past request.maxBodyBytes; nothing more was kept
    curl_slist* headers = nullptr;
    CURL* easy = nullptr;

    ~Transfer() {
        curl_slist_free_all(headers);
        if (easy)
            curl_easy_cleanup(easy);
    }
};

namespace {

// Takes in a piece of the body unless it would grow past the request's limit: then it keeps
// nothing more and returns 0, which makes libcurl end the transfer (CURLE_WRITE_ERROR), so a
// body without a length (chunked, or up to the close) never holds more than the limit either.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
    auto* transfer = static_cast<FetchClient::Transfer*>(target);
    const size_t bytes = size * count;
    std::string& body = transfer->reply.body;
    if (static_cast<unsigned long long>(body.size()) + bytes >
        static_cast<unsigned long long>(transfer->request.maxBodyBytes)) {
        transfer->tooLarge = true;
        return 0;
    }
    body.append(data, bytes);
    return bytes;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* target) {
    CollectHeaderLine(std::string_view(data, size * count), *static_cast<libFetch_Reply*>(target));
    return size * count;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool HasScheme(const std::string& url, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return url.size() >= length && strncasecmp(url.c_str(), prefix, length) == 0;
}

bool IsHttps(const std::string& url) {
    return HasScheme(url, "https://");
}

// Reports a request that ends without a reply to whichever callback it has.
void ReportNoReply(const Request& r, const char* error) {
    if (r.handler) {
        libFetch_Reply reply;
        reply.url = r.url;
        reply.error = error;
        r.handler(r.user, &reply);
    } else if (r.callback) {
        r.callback(r.user, 0, "");
    }
}

} // namespace

void CollectHeaderLine(std::string_view line, libFetch_Reply& reply) {
    if (line.substr(0, 5) == "HTTP/") {
        reply.headers.clear();
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return; // the blank line that ends a head, or a line that is no header
    std::string name(Trimmed(line.substr(0, colon)));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace_back(std::move(name), std::string(Trimmed(line.substr(colon + 1))));
}

FetchClient::FetchClient() {
    multi_ = curl_multi_init();
    if (multi_)
        worker_ = std::thread([this] { Run(); });
}

FetchClient::~FetchClient() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (multi_) {
        curl_multi_wakeup(multi_);
        worker_.join();
        curl_multi_cleanup(multi_);
    }
}

void FetchClient::Submit(Request request) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(request));
    }
    curl_multi_wakeup(multi_);
}

void FetchClient::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        StartQueued();
        int running = 0;
        curl_multi_perform(multi_, &running);
        FinishDone();
        // Sleeps until a socket is ready, a curl timer is due, or Submit()/the destructor wakes us.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Cancel what is still queued or attached: plain callbacks are not called any more, handlers
    // hear "cancelled" so their owners can free what they handed over.
    std::deque<Request> never;
    {
        std::lock_guard lock(mutex_);
        never.swap(queued_);
    }
    for (const Request& r : never)
        if (r.handler)
            ReportNoReply(r, "cancelled");
    for (Transfer* transfer : active_) {
        curl_multi_remove_handle(multi_, transfer->easy);
        if (transfer->request.handler)
            ReportNoReply(transfer->request, "cancelled");
        delete transfer;
    }
    active_.clear();
}

void FetchClient::StartQueued() {
    std::deque<Request> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queued_);
    }
    for (Request& request : batch) {
        auto transfer = std::make_unique<Transfer>();
        transfer->request = std::move(request);
        const Request& r = transfer->request;
        CURL* easy = curl_easy_init();
        if (!easy) {
            ReportNoReply(r, "the HTTP back end has no memory");
            continue;
        }
        transfer->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, r.timeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, r.timeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // A request made over TLS is never continued in the clear (see FinishDone for the error).
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                         IsHttps(r.url) ? "https" : "http,https");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // 307 and 308 keep method and body; 301/302/303 turn a POST into a GET. A custom
        // Authorization header stays with the first URL's host, port and scheme: libcurl's rule
        // (since 7.83 it compares all three), made explicit here.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        // A reply that announces a larger body is refused before any of it is read.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, CollectHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer->reply);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        const bool withBody = r.method != "GET" && r.method != "DELETE" && r.method != "OPTIONS";
        if (r.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else if (r.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        if (withBody || !r.body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
            // Servers such as WHIP endpoints answer at once; skip the 100-continue round trip.
            transfer->headers = curl_slist_append(transfer->headers, "Expect:");
        }
        for (const std::string& line : r.headers)
            transfer->headers = curl_slist_append(transfer->headers, line.c_str());
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            ReportNoReply(r, "the HTTP back end refused the request");
            continue;
        }
        active_.insert(transfer.release()); // owned through active_ until FinishDone()
    }
}

void FetchClient::FinishDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        active_.erase(raw);
        std::unique_ptr<Transfer> transfer(raw);
        const CURLcode result = msg->data.result;
        const Request& r = transfer->request;
        libFetch_Reply& reply = transfer->reply;
        char* effective = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_EFFECTIVE_URL, &effective);
        reply.url = effective ? effective : r.url;
        long status = 0;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        curl_multi_remove_handle(multi_, msg->easy_handle);
        // A transport failure reports no reply; an HTTP error status reports its body as is.
        if (result != CURLE_OK) {
            reply.body.clear();
            reply.headers.clear();
            // A body past the limit ends as a write error (streamed) or a file-size error
            // (announced). libcurl names a redirect it may not follow after the scheme it
            // refused, and leaves the effective URL at the redirect's target.
            if (transfer->tooLarge || result == CURLE_FILESIZE_EXCEEDED)
                reply.error = LIBFETCH_ERROR_REPLY_TOO_LARGE;
            else if (result == CURLE_UNSUPPORTED_PROTOCOL && IsHttps(r.url) &&
                     HasScheme(reply.url, "http://"))
                reply.error = LIBFETCH_ERROR_INSECURE_REDIRECT;
            else
                reply.error = curl_easy_strerror(result);
            status = 0;
        }
        reply.status = static_cast<int>(status);
        if (r.handler)
            r.handler(r.user, &reply);
        else if (r.callback)
            r.callback(r.user, static_cast<int>(reply.body.size()), reply.body.c_str());
    }
}

} // namespace httpfetch
