// GstPromise with a C++ reply handler, and a bounded wait for one.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <functional>

namespace velanti::rtc {

// The handler runs on the thread that answers the promise (webrtcbin's), once, with the reply
// (null when there is none, the promise was interrupted or expired).
using PromiseHandler = std::function<void(GstPromiseResult, const GstStructure*)>;
GstPromise* MakePromise(PromiseHandler handler);

// Emits through `emit` a promise and waits for its reply up to `timeout`. The copy of the reply
// goes to *reply (caller frees, may be null). False on timeout. Never call on webrtcbin's own
// thread: its reply would be queued behind the wait.
bool WaitForReply(const std::function<void(GstPromise*)>& emit, std::chrono::milliseconds timeout,
                  GstPromiseResult* result, GstStructure** reply);

} // namespace velanti::rtc
