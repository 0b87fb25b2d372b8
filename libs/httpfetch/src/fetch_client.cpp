#include "fetch_client.h"

namespace httpfetch {

// Everything one easy handle needs while it is attached to the multi handle.
struct FetchClient::Transfer {
    Request request;
    std::string received;
    curl_slist* headers = nullptr;
    CURL* easy = nullptr;

    ~Transfer() {
        curl_slist_free_all(headers);
        if (easy)
            curl_easy_cleanup(easy);
    }
};

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

FetchClient::FetchClient() {
    multi_ = curl_multi_init();
    if (multi_)
        worker_ = std::thread([this] { run(); });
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

void FetchClient::submit(Request request) {
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(request));
    }
    curl_multi_wakeup(multi_);
}

void FetchClient::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        startQueued();
        int running = 0;
        curl_multi_perform(multi_, &running);
        finishDone();
        // Sleeps until a socket is ready, a curl timer is due, or submit()/the destructor wakes us.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // Cancel what is still attached: no callback once the client stops.
    for (Transfer* transfer : active_) {
        curl_multi_remove_handle(multi_, transfer->easy);
        delete transfer;
    }
    active_.clear();
}

void FetchClient::startQueued() {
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
            if (r.callback)
                r.callback(r.user, 0, "");
            continue;
        }
        transfer->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, r.timeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, r.timeoutSeconds);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->received);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        if (r.post) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            // Servers such as WHIP endpoints answer at once; skip the 100-continue round trip.
            transfer->headers = curl_slist_append(transfer->headers, "Expect:");
        }
        if (!r.contentType.empty()) {
            std::string header = (r.post ? "Content-Type: " : "Accept: ") + r.contentType;
            transfer->headers = curl_slist_append(transfer->headers, header.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            if (r.callback)
                r.callback(r.user, 0, "");
            continue;
        }
        active_.insert(transfer.release()); // owned through active_ until finishDone()
    }
}

void FetchClient::finishDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        active_.erase(raw);
        std::unique_ptr<Transfer> transfer(raw);
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        const Request& r = transfer->request;
        if (!r.callback)
            continue;
        // A transport failure reports an empty body; an HTTP error status reports its body as is.
        if (result != CURLE_OK)
            transfer->received.clear();
        r.callback(r.user, static_cast<int>(transfer->received.size()), transfer->received.c_str());
    }
}

} // namespace httpfetch
