// A data channel handle. Signals arrive on webrtcbin's thread and are queued; the library thread
// delivers them in order once a user callback is attached. A remote channel that nobody has
// adopted yet keeps its messages (and its "usable" report) until a NULL-label create adopts it.
#pragma once

#include "guard.h"
#include "object.h"

#include <velanti/core_rtc.h>

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velanti::rtc {

class DataChannel : public Object, public std::enable_shared_from_this<DataChannel> {
public:
    DataChannel() : Object(ObjectKind::DataChannel) {}
    ~DataChannel() override;

    // Connects to webrtcbin's channel (takes a reference). `onClosed` runs on webrtcbin's thread
    // when the channel has closed, whichever side closed it.
    void Bind(GstWebRTCDataChannel* channel, std::function<void()> onClosed);
    // Disconnects from the channel; at teardown, once webrtcbin has stopped.
    void Unbind();
    // The application's callback; queued events start flowing.
    void Attach(RtcDataCallback onData, void* custom);
    int Send(uint32_t flag, const void* data, int size);
    void Close() { guard_.Close(); }
    // Starts the closing handshake of webrtcbin's channel (a stream reset the far end sees at
    // once); false when there is nothing open to close.
    bool CloseChannel();
    // Bound and not yet closing or closed.
    bool Open();
    // webrtcbin has reported the channel closed.
    bool Closed() const { return closed_; }

    // Called from the signal trampolines (webrtcbin's thread).
    void OnOpen();
    void OnMessage(int flag, const char* data, size_t size);
    void OnClose();

private:
    struct Event {
        int kind;
        int flag;
        std::string data;
    };
    void Push(Event event);
    void Drain();

    std::mutex mutex_;
    GstWebRTCDataChannel* channel_ = nullptr;
    std::function<void()> onClosed_; // set before the signals are connected, then read only
    std::atomic<bool> closed_{false};
    RtcDataCallback onData_ = nullptr;
    void* custom_ = nullptr;
    std::deque<Event> queue_;
    bool drainScheduled_ = false;
    bool usableQueued_ = false;
    CallbackGuard guard_;
};

} // namespace velanti::rtc
