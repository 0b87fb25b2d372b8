#include "promise.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velanti::rtc {

namespace {

// The handler is made on the emitting thread and run on webrtcbin's; GStreamer orders that, but
// the thread checker cannot see it through the uninstrumented library, so the release/acquire
// pair on `published` states the order.
struct PublishedHandler {
    explicit PublishedHandler(PromiseHandler h) : handler(std::move(h)) {
        published.store(true, std::memory_order_release);
    }
    PromiseHandler handler;
    std::atomic<bool> published{false};
};

PromiseHandler* Published(gpointer data) {
    auto* held = static_cast<PublishedHandler*>(data);
    (void)held->published.load(std::memory_order_acquire);
    return &held->handler;
}

void OnChange(GstPromise* promise, gpointer data) {
    PromiseHandler* handler = Published(data);
    const GstPromiseResult result = gst_promise_wait(promise); // returns at once here
    const GstStructure* reply =
        result == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
    (*handler)(result, reply);
}

void DeleteHandler(gpointer data) {
    (void)Published(data);
    delete static_cast<PublishedHandler*>(data);
}

struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool replied = false;
    GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
    GstStructure* reply = nullptr;
    ~Waiter() {
        if (reply)
            gst_structure_free(reply);
    }
};

} // namespace

GstPromise* MakePromise(PromiseHandler handler) {
    return gst_promise_new_with_change_func(OnChange, new PublishedHandler(std::move(handler)),
                                            DeleteHandler);
}

bool WaitForReply(const std::function<void(GstPromise*)>& emit, std::chrono::milliseconds timeout,
                  GstPromiseResult* result, GstStructure** reply) {
    auto waiter = std::make_shared<Waiter>();
    GstPromise* promise = MakePromise([waiter](GstPromiseResult r, const GstStructure* s) {
        std::lock_guard lock(waiter->mutex);
        waiter->result = r;
        waiter->reply = s ? gst_structure_copy(s) : nullptr;
        waiter->replied = true;
        waiter->done.notify_all();
    });
    emit(promise);
    gst_promise_unref(promise);
    std::unique_lock lock(waiter->mutex);
    if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->replied; }))
        return false;
    *result = waiter->result;
    *reply = waiter->reply;
    waiter->reply = nullptr;
    return true;
}

} // namespace velanti::rtc
