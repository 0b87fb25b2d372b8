#include "data_channel.h"

#include "library.h"
#include "status.h"

namespace velanti::rtc {

namespace {

void OnOpenSignal(GstWebRTCDataChannel*, gpointer self) {
    static_cast<DataChannel*>(self)->OnOpen();
}

void OnStringSignal(GstWebRTCDataChannel*, gchar* text, gpointer self) {
    static_cast<DataChannel*>(self)->OnMessage(0, text ? text : "", text ? strlen(text) : 0);
}

void OnDataSignal(GstWebRTCDataChannel*, GBytes* bytes, gpointer self) {
    gsize size = 0;
    const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    static_cast<DataChannel*>(self)->OnMessage(1, static_cast<const char*>(data), size);
}

void OnCloseSignal(GstWebRTCDataChannel*, gpointer self) {
    static_cast<DataChannel*>(self)->OnClose();
}

GstWebRTCDataChannelState ReadyState(GstWebRTCDataChannel* channel) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    return state;
}

} // namespace

DataChannel::~DataChannel() {
    Unbind();
}

void DataChannel::Bind(GstWebRTCDataChannel* channel, std::function<void()> onClosed) {
    {
        std::lock_guard lock(mutex_);
        channel_ = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
        onClosed_ = std::move(onClosed);
    }
    g_signal_connect(channel, "on-open", G_CALLBACK(OnOpenSignal), this);
    g_signal_connect(channel, "on-message-string", G_CALLBACK(OnStringSignal), this);
    g_signal_connect(channel, "on-message-data", G_CALLBACK(OnDataSignal), this);
    g_signal_connect(channel, "on-close", G_CALLBACK(OnCloseSignal), this);
    // The answerer's channel is usually open already when it is announced.
    if (ReadyState(channel) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        OnOpen();
}

void DataChannel::Unbind() {
    GstWebRTCDataChannel* channel;
    {
        std::lock_guard lock(mutex_);
        channel = channel_;
        channel_ = nullptr;
    }
    if (channel) {
        g_signal_handlers_disconnect_by_data(channel, this);
        gst_object_unref(channel);
    }
}

bool DataChannel::CloseChannel() {
    GstWebRTCDataChannel* channel;
    {
        std::lock_guard lock(mutex_);
        if (!channel_)
            return false;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel_));
    }
    const bool opened = ReadyState(channel) == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
    if (opened)
        gst_webrtc_data_channel_close(channel); // queued on webrtcbin's thread
    gst_object_unref(channel);
    return opened;
}

bool DataChannel::Open() {
    GstWebRTCDataChannel* channel;
    {
        std::lock_guard lock(mutex_);
        if (!channel_)
            return false;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel_));
    }
    const GstWebRTCDataChannelState state = ReadyState(channel);
    gst_object_unref(channel);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING ||
           state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

// webrtcbin's thread.
void DataChannel::OnClose() {
    closed_ = true;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = onClosed_;
    }
    if (hook)
        hook();
}

void DataChannel::Attach(RtcDataCallback onData, void* custom) {
    {
        std::lock_guard lock(mutex_);
        onData_ = onData;
        custom_ = custom;
    }
    Push(Event{0, 0, {}}); // no event: only starts delivery of what waits
}

void DataChannel::OnOpen() {
    {
        std::lock_guard lock(mutex_);
        if (usableQueued_) // on-open may follow an announcement of an already open channel
            return;
        usableQueued_ = true;
    }
    Push(Event{RTC_DATA_USABLE, 0, {}});
}

void DataChannel::OnMessage(int flag, const char* data, size_t size) {
    Push(Event{RTC_DATA_MESSAGE, flag, std::string(data ? data : "", data ? size : 0)});
}

void DataChannel::Push(Event event) {
    std::lock_guard lock(mutex_);
    if (event.kind != 0)
        queue_.push_back(std::move(event));
    if (!onData_ || drainScheduled_ || queue_.empty())
        return;
    drainScheduled_ = true;
    Library::Instance().Loop().Post([self = shared_from_this()] { self->Drain(); });
}

// Library thread.
void DataChannel::Drain() {
    for (;;) {
        Event event;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                drainScheduled_ = false;
                return;
            }
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        CallbackScope scope(guard_);
        if (!scope)
            return; // freed: nothing more is delivered, the queue dies with the object
        onData_(custom_, event.kind, event.flag, event.data.data(), int(event.data.size()));
    }
}

int DataChannel::Send(uint32_t flag, const void* data, int size) {
    if (size < 0 || (size > 0 && !data))
        return kInvalidArgument;
    GstWebRTCDataChannel* channel;
    {
        std::lock_guard lock(mutex_);
        if (!channel_)
            return kWrongState;
        channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel_));
    }
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(channel, "ready-state", &state, nullptr);
    gboolean sent = FALSE;
    GError* error = nullptr;
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) {
        if (flag == 0) {
            const std::string text(static_cast<const char*>(data), size_t(size));
            sent = gst_webrtc_data_channel_send_string_full(channel, text.c_str(), &error);
        } else {
            GBytes* bytes = g_bytes_new(data, size_t(size));
            sent = gst_webrtc_data_channel_send_data_full(channel, bytes, &error);
            g_bytes_unref(bytes);
        }
    }
    g_clear_error(&error);
    gst_object_unref(channel);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        return kWrongState;
    return sent ? kOk : kEngineFailure;
}

} // namespace velanti::rtc
