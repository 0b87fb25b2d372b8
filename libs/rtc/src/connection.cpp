// Connection life: pipeline, ICE configuration, children, incoming pads and channels, teardown.
#include "connection.h"

#include "codec.h"
#include "data_channel.h"
#include "engine.h"
#include "library.h"
#include "retransmission.h"
#include "status.h"
#include "transceiver.h"

#include <algorithm>
#include <cstdlib>
#include <malloc.h>

namespace velanti::rtc {

namespace {

constexpr unsigned kGatheringBoundMs = 800;
constexpr unsigned kDefaultInboundTimeoutMs = 10000;
// How long a free waits for the peer to confirm the closing of the data channels. On loopback
// the confirmation takes ~1 ms; a peer that is gone never sends one.
constexpr std::chrono::milliseconds kGoodbyeBound{250};

Connection* Self(gpointer data) {
    return static_cast<Connection*>(data);
}

void OnConnectionStateNotify(GObject*, GParamSpec*, gpointer data) {
    Self(data)->MarkEngineThread();
    Self(data)->OnConnectionStateChanged();
}

void OnGatheringStateNotify(GObject*, GParamSpec*, gpointer data) {
    Self(data)->MarkEngineThread();
    Self(data)->OnGatheringStateChanged();
}

void OnPadAddedSignal(GstElement*, GstPad* pad, gpointer data) {
    Self(data)->OnPadAdded(pad);
}

void OnDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    Self(data)->MarkEngineThread();
    Self(data)->OnDataChannel(channel);
}

unsigned TimeoutFromEnvironment() {
    const char* text = std::getenv("VELANTI_RTC_INBOUND_TIMEOUT_MS");
    if (!text)
        return kDefaultInboundTimeoutMs;
    const long value = std::strtol(text, nullptr, 10);
    return value >= 100 ? unsigned(value) : kDefaultInboundTimeoutMs;
}

} // namespace

Connection::Connection(RtcStateCallback onState, void* custom)
    : Object(ObjectKind::Connection), onState_(onState), stateCustom_(custom),
      inboundTimeoutMs_(TimeoutFromEnvironment()), gatheringBoundMs_(kGatheringBoundMs) {}

Connection::~Connection() {
    Teardown();
    if (niceAgent_)
        g_object_unref(niceAgent_);
    if (webrtc_)
        gst_object_unref(webrtc_);
    // A call frees a few megabytes across the arenas of the threads that ran it; glibc keeps
    // them, and later calls on other threads do not reuse them all, so the process would grow
    // by some ten kilobytes per call. Handing the free pages back keeps a long-serving device flat.
    malloc_trim(0);
}

int Connection::Start(const IceSettings& settings) {
    Engine engine;
    if (!Library::Instance().Pipelines().Take(settings.localAddresses, engine) &&
        MakeEngine(settings.localAddresses, engine) != kOk)
        return kEngineFailure;
    pipeline_ = engine.pipeline;
    webrtc_ = engine.webrtc;
    niceAgent_ = engine.niceAgent; // kept: the selected pair is read from it

    if (settings.relayOnly)
        g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY,
                     nullptr);
    if (!settings.stunServer.empty())
        g_object_set(webrtc_, "stun-server", settings.stunServer.c_str(), nullptr);
    for (const std::string& turn : settings.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
        if (!added)
            return kBadRecord;
    }
    pacingFloorMs_ = settings.pacingFloorMs;
    localAddressCount_ = settings.localAddresses.size();
    ApplyIcePacing(niceAgent_, ChooseIcePacing(pacingFloorMs_, 1));
    jitterSizing_ = std::make_shared<JitterBufferSizing>();
    jitterSizing_->Attach(webrtc_);

    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(OnConnectionStateNotify),
                     this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(OnGatheringStateNotify),
                     this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(OnPadAddedSignal), this);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(OnDataChannelSignal), this);

    return kOk;
}

int Connection::AddTransceiver(const CodecInfo& codec, RtcFrameCallback onFrame, void* custom,
                               std::shared_ptr<Transceiver>& out) {
    auto transceiver = std::make_shared<Transceiver>(weak_from_this(), codec, onFrame, custom);
    if (const int status = transceiver->Build(pipeline_, webrtc_); status != kOk)
        return status;
    std::lock_guard lock(mutex_);
    transceivers_.push_back(transceiver);
    out = std::move(transceiver);
    return kOk;
}

int Connection::CreateDataChannel(const char* label, RtcDataCallback onData, void* custom,
                                  std::shared_ptr<DataChannel>& out) {
    if (label) {
        GstWebRTCDataChannel* gstChannel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", label, nullptr, &gstChannel);
        if (!gstChannel)
            return kEngineFailure;
        auto channel = std::make_shared<DataChannel>();
        channel->Attach(onData, custom);
        BindChannel(*channel, gstChannel);
        gst_object_unref(gstChannel);
        std::lock_guard lock(mutex_);
        channels_.push_back(channel);
        out = std::move(channel);
        return kOk;
    }
    std::shared_ptr<DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        if (!unclaimed_.empty()) {
            channel = std::move(unclaimed_.front());
            unclaimed_.pop_front();
        } else {
            channel = std::make_shared<DataChannel>();
            adopters_.push_back(channel);
            channels_.push_back(channel);
        }
    }
    channel->Attach(onData, custom);
    out = std::move(channel);
    return kOk;
}

// webrtcbin's thread: the remote side opened a channel.
void Connection::OnDataChannel(GstWebRTCDataChannel* gstChannel) {
    std::shared_ptr<DataChannel> channel;
    {
        std::lock_guard lock(mutex_);
        if (!adopters_.empty()) {
            channel = std::move(adopters_.front());
            adopters_.pop_front();
        } else {
            channel = std::make_shared<DataChannel>();
            unclaimed_.push_back(channel);
            channels_.push_back(channel);
        }
    }
    // Bound now, before anything is adopted, so early messages are queued rather than lost.
    BindChannel(*channel, gstChannel);
}

// The channel's signals are disconnected in Teardown() after webrtcbin's thread has stopped, so
// the hook never runs on a destroyed connection.
void Connection::BindChannel(DataChannel& channel, GstWebRTCDataChannel* gstChannel) {
    channel.Bind(gstChannel, [this] { OnChannelClosed(); });
}

// webrtcbin's thread. A peer of this library closes its channels only when its connection is
// freed, so a connection whose channels have all been closed by the far end has been hung up.
void Connection::OnChannelClosed() {
    {
        std::lock_guard lock(goodbyeMutex_);
        if (closingChannels_) { // our own goodbye: the peer confirmed
            channelClosed_.notify_all();
            return;
        }
    }
    std::vector<std::shared_ptr<DataChannel>> channels;
    {
        std::lock_guard lock(mutex_);
        channels = channels_;
    }
    for (auto& channel : channels)
        if (channel->Open())
            return;
    if (engineState_ != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED || peerClosed_.exchange(true))
        return;
    ReportState(RTC_STATE_CLOSED);
}

// A jitter-buffer thread: a received stream appeared.
void Connection::OnPadAdded(GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstWebRTCRTPTransceiver* rtp = nullptr;
    g_object_get(pad, "transceiver", &rtp, nullptr);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s =
        caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* media = s ? gst_structure_get_string(s, "media") : nullptr;
    const gchar* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    auto carries = [&](const Transceiver& t) {
        return media && encoding && g_ascii_strcasecmp(media, t.Codec().media) == 0 &&
               IsEncodingName(t.Codec(), encoding);
    };
    // With bundling, 1.22 sometimes announces a stream with the transceiver of another m-line
    // (audio on the video transceiver): the stream's own caps decide, the transceiver only
    // breaks ties. A wrong depayloader would stop the whole transport with not-negotiated.
    std::shared_ptr<Transceiver> owner;
    {
        std::lock_guard lock(mutex_);
        for (auto& transceiver : transceivers_)
            if (transceiver->Owns(rtp) && carries(*transceiver))
                owner = transceiver;
        for (auto& transceiver : transceivers_)
            if (!owner && !transceiver->Receiving() && carries(*transceiver))
                owner = transceiver;
    }
    if (caps)
        gst_caps_unref(caps);
    if (rtp)
        gst_object_unref(rtp);
    if (owner && owner->LinkReceive(pipeline_, pad) == kOk)
        return;
    // A stream nobody asked for still needs a sink, or webrtcbin stops on not-linked.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

std::vector<void*> Connection::ChildHandles() {
    std::lock_guard lock(mutex_);
    std::vector<void*> handles;
    for (auto& t : transceivers_)
        handles.push_back(t.get());
    for (auto& c : channels_)
        handles.push_back(c.get());
    return handles;
}

void Connection::Close() {
    guard_.Close();
    std::vector<std::shared_ptr<Transceiver>> transceivers;
    std::vector<std::shared_ptr<DataChannel>> channels;
    {
        std::lock_guard lock(mutex_);
        transceivers = transceivers_;
        channels = channels_;
    }
    for (auto& t : transceivers)
        t->Close();
    for (auto& c : channels)
        c->Close();
}

// webrtcbin 1.22 tells the far end nothing when a pipeline stops: no RTCP BYE goes out, a DTLS
// close is not reported, and ICE stays "connected" (measured, two connections on loopback). The
// one thing it surfaces at once on the far end is the closing of a data channel (a stream reset),
// so a free closes every open channel and waits, bounded, for the peer's confirmation: the reset
// has then left before the engine stops.
void Connection::SayGoodbye() {
    if (engineState_ != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED || peerClosed_)
        return;
    std::vector<std::shared_ptr<DataChannel>> channels;
    {
        std::lock_guard lock(mutex_);
        channels = channels_;
    }
    {
        std::lock_guard lock(goodbyeMutex_);
        closingChannels_ = true;
    }
    std::vector<std::shared_ptr<DataChannel>> closing;
    for (auto& channel : channels)
        if (channel->CloseChannel())
            closing.push_back(channel);
    if (closing.empty())
        return;
    std::unique_lock lock(goodbyeMutex_);
    channelClosed_.wait_for(lock, kGoodbyeBound, [&] {
        return std::all_of(closing.begin(), closing.end(),
                           [](const std::shared_ptr<DataChannel>& c) { return c->Closed(); });
    });
}

void Connection::Teardown() {
    if (!pipeline_)
        return;
    SayGoodbye();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (webrtc_)
        g_signal_handlers_disconnect_by_data(webrtc_, this);
    std::vector<std::shared_ptr<DataChannel>> channels;
    {
        std::lock_guard lock(mutex_);
        channels.swap(channels_);
        adopters_.clear();
        unclaimed_.clear();
    }
    for (auto& c : channels)
        c->Unbind();
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
}

} // namespace velanti::rtc
