#include "retransmission.h"

#include "gst_util.h"
#include "library.h"

#include <algorithm>
#include <cstring>

namespace velanti::rtc {

namespace {

// A request leaves in the next early RTCP packet, which RFC 4585 §3.5.2 lets go once per
// regular interval (100 ms, randomised up to 1.5 times that); then one round trip; then room
// for a second request and for a busy receiver whose timers run late (measured on a loaded
// 2-core machine: requests leaving up to ~175 ms after the gap was seen). Waiting longer costs
// nothing on a clean path and only delays the frames behind a gap that is never repaired.
constexpr std::chrono::milliseconds kFeedbackWait{150};
constexpr std::chrono::milliseconds kRequestMargin{150};
// Beyond this a retransmission costs more in delay than the lost picture does.
constexpr std::chrono::milliseconds kMaxLatency{600};
// A changed round trip moves the latency only when it moves it by this much: every change is
// a step in the received stream's timing.
constexpr std::chrono::milliseconds kHysteresis{20};
constexpr guint kMaxRtpSessions = 4;
constexpr std::chrono::milliseconds kRequestDelay{5};
// 5 % of a 1 Mbit/s video call; a value above 1 is bits per second for rtpsession. What RTCP
// really sends stays bounded by the minimum interval (about 10 small packets a second).
constexpr double kRtcpBitsPerSecond = 50000.0;

// RTCP reports carry the round trip in units of 1/65536 s (RFC 3550 §6.4.1).
std::chrono::milliseconds FromRtcpUnits(guint units) {
    return std::chrono::milliseconds(guint64(units) * 1000 / 65536);
}

// The largest round trip the receiver reports of our sent streams announce, or -1 when none
// has arrived yet.
std::chrono::milliseconds RoundTripOf(GObject* session) {
    std::chrono::milliseconds worst{-1};
    GstStructure* stats = nullptr;
    g_object_get(session, "stats", &stats, nullptr);
    if (!stats)
        return worst;
    // rtpsession still hands its sources out as a GValueArray.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GValue* sources = gst_structure_get_value(stats, "source-stats");
    if (sources && G_VALUE_TYPE(sources) == g_value_array_get_type()) {
        auto* array = static_cast<GValueArray*>(g_value_get_boxed(sources));
        for (guint i = 0; array && i < array->n_values; ++i) {
            const GValue* value = g_value_array_get_nth(array, i);
            const GstStructure* source =
                G_VALUE_HOLDS(value, GST_TYPE_STRUCTURE) ? gst_value_get_structure(value) : nullptr;
            gboolean haveReport = FALSE;
            guint roundTrip = 0;
            if (source && gst_structure_get_boolean(source, "have-rb", &haveReport) && haveReport &&
                gst_structure_get_uint(source, "rb-round-trip", &roundTrip))
                worst = std::max(worst, FromRtcpUnits(roundTrip));
        }
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    gst_structure_free(stats);
    return worst;
}

void DeleteShared(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<JitterBufferSizing>*>(data);
}

void DeleteWeak(gpointer data) {
    delete static_cast<std::weak_ptr<JitterBufferSizing>*>(data);
}

// The RTP payload type of a packet (RFC 3550 §5.1: second byte, low seven bits), or -1.
int PayloadTypeOf(GstPadProbeInfo* info) {
    GstBuffer* buffer = nullptr;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
        buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
             list && gst_buffer_list_length(list) > 0)
        buffer = gst_buffer_list_get(list, 0);
    guint8 header[2];
    if (!buffer || gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header)
        return -1;
    return header[1] & 0x7f;
}

// The jitter buffer's streaming thread, as its first packet leaves: the start-up wait is over.
// The jitter buffer does not hold its lock while it pushes, so its latency can be set here, in
// time for the packets right behind.
// Only video negotiated with NACK waits for retransmissions: audio conceals a loss at once.
// The stream's caps come from its payload type (the jitter buffer asks rtpbin for them; they
// need not be on its pads).
GstPadProbeReturn OnFirstPacket(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto self = static_cast<std::weak_ptr<JitterBufferSizing>*>(data)->lock();
    GstObject* jitterBuffer = gst_pad_get_parent(pad);
    GstCaps* caps = nullptr;
    if (const int payloadType = PayloadTypeOf(info); jitterBuffer && payloadType >= 0)
        g_signal_emit_by_name(jitterBuffer, "request-pt-map", guint(payloadType), &caps);
    const GstStructure* s =
        caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    gboolean nack = FALSE;
    const bool retransmitted = s && g_strcmp0(gst_structure_get_string(s, "media"), "video") == 0 &&
                               gst_structure_get_boolean(s, "rtcp-fb-nack", &nack) && nack;
    if (caps)
        gst_caps_unref(caps);
    if (self && jitterBuffer && retransmitted)
        self->Started(GST_ELEMENT(jitterBuffer));
    if (jitterBuffer)
        gst_object_unref(jitterBuffer);
    return GST_PAD_PROBE_REMOVE;
}

} // namespace

void EnableRetransmission(GstWebRTCRTPTransceiver* rtp) {
    if (rtp && g_object_class_find_property(G_OBJECT_GET_CLASS(rtp), "do-nack"))
        g_object_set(rtp, "do-nack", TRUE, nullptr);
}

guint32 PickSsrc() {
    return std::max<guint32>(1, g_random_int());
}

void TuneFeedback(GObject* session) {
    // The RTCP share: 5 % (RFC 3550 §6.2) of the session rate, which rtpsession does not know
    // and takes as 64 kbit/s; its 3.2 kbit/s spread regular RTCP about a second apart, and
    // with feedback one early packet may leave per regular interval (RFC 4585 §3.5.2), so
    // most requests of a lossy path waited past the jitter buffer's deadline.
    g_object_set(session, "rtcp-fraction", kRtcpBitsPerSecond, nullptr);
    // Packets are authenticated (SRTP), so a new stream needs no probation: with it the first
    // retransmitted packet waited in the session until a second one came.
    g_object_set(session, "probation", 0u, nullptr);
}

void ConfigureAudioPayloader(GstElement* payloader) {
    SetPropertyIfPresent(payloader, "dtx", "true");
}

std::chrono::milliseconds LatencyForRoundTrip(std::chrono::milliseconds roundTrip) {
    const auto wanted = roundTrip + roundTrip / 2 + kFeedbackWait + kRequestMargin;
    return std::clamp(wanted, JitterBufferSizing::kBaseLatency, kMaxLatency);
}

JitterBufferSizing::~JitterBufferSizing() {
    g_weak_ref_clear(&rtpbin_);
    for (Tracked& tracked : jitterBuffers_)
        g_weak_ref_clear(tracked.ref.get());
}

void JitterBufferSizing::Attach(GstElement* webrtc) {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin)
        return;
    {
        std::lock_guard lock(mutex_);
        g_weak_ref_init(&rtpbin_, rtpbin);
        attached_ = true;
    }
    // The handler's data lives as long as the connection to the signal, whatever the order in
    // which the connection and the engine go away.
    g_signal_connect_data(rtpbin, "new-jitterbuffer", G_CALLBACK(OnNewJitterBuffer),
                          new std::weak_ptr<JitterBufferSizing>(weak_from_this()), DeleteShared,
                          GConnectFlags(0));
    gst_object_unref(rtpbin);
    Library::Instance().Loop().Every(kUpdateIntervalMs, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return false;
        self->Update();
        return true;
    });
}

// rtpbin's streaming thread, as a received stream appears.
void JitterBufferSizing::OnNewJitterBuffer(GstElement*, GstElement* jitterBuffer, guint, guint,
                                           gpointer data) {
    if (auto self = static_cast<std::weak_ptr<JitterBufferSizing>*>(data)->lock())
        self->Adopt(jitterBuffer);
}

void JitterBufferSizing::Adopt(GstElement* jitterBuffer) {
    std::lock_guard lock(mutex_);
    Tracked tracked{std::make_unique<GWeakRef>(), false};
    g_weak_ref_init(tracked.ref.get(), jitterBuffer);
    jitterBuffers_.push_back(std::move(tracked));
    if (GstPad* pad = gst_element_get_static_pad(jitterBuffer, "src")) {
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            OnFirstPacket, new std::weak_ptr<JitterBufferSizing>(weak_from_this()), DeleteWeak);
        gst_object_unref(pad);
    }
    // A gap is asked for after this wait rather than two packet spacings (~16 ms at 30 frames
    // a second); packets that only come out of order are still awaited (rtx-delay-reorder).
    // Only a gap (a later packet arrived) is asked for, not a packet that is merely not there
    // yet: a sender that is late would otherwise be asked for what it has not sent, and the
    // packet, when it comes, be declared lost already.
    g_object_set(jitterBuffer, "rtx-delay", gint(kRequestDelay.count()), "rtx-next-seqnum", FALSE,
                 nullptr);
    // The first packet waits for the whole latency (the buffer cannot know what came before
    // it); later packets in order leave at once whatever the latency, which only bounds the
    // wait for a missing one. So a stream starts on the base latency and moves to the
    // retransmission latency once it runs: the first picture is not delayed.
    g_object_set(jitterBuffer, "latency", guint(kBaseLatency.count()), nullptr);
}

// A jitter buffer's streaming thread.
void JitterBufferSizing::Started(GstElement* jitterBuffer) {
    std::lock_guard lock(mutex_);
    for (Tracked& tracked : jitterBuffers_) {
        auto* element = static_cast<GstElement*>(g_weak_ref_get(tracked.ref.get()));
        if (!element)
            continue;
        if (element == jitterBuffer) {
            tracked.started = true;
            // webrtcbin 1.22 turns requests on per jitter buffer from the stream's m-line, which
            // it gets wrong with audio and video bundled (measured: no request at all from the
            // video stream of such a call).
            g_object_set(element, "latency", guint(latency_.count()), "do-retransmission", TRUE,
                         nullptr);
        }
        gst_object_unref(element);
    }
}

void JitterBufferSizing::Apply() {
    for (Tracked& tracked : jitterBuffers_) {
        if (!tracked.started)
            continue;
        if (auto* element = static_cast<GstElement*>(g_weak_ref_get(tracked.ref.get()))) {
            g_object_set(element, "latency", guint(latency_.count()), nullptr);
            gst_object_unref(element);
        }
    }
}

// Library thread.
void JitterBufferSizing::Update() {
    std::lock_guard lock(mutex_);
    if (!attached_)
        return;
    auto* rtpbin = static_cast<GstElement*>(g_weak_ref_get(&rtpbin_));
    if (!rtpbin)
        return;
    std::chrono::milliseconds roundTrip{-1};
    for (guint id = 0; id < kMaxRtpSessions; ++id) {
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
        if (session) {
            roundTrip = std::max(roundTrip, RoundTripOf(session));
            g_object_unref(session);
        }
    }
    gst_object_unref(rtpbin);
    if (roundTrip.count() < 0)
        return;
    const auto wanted = LatencyForRoundTrip(roundTrip);
    const auto step = wanted > latency_ ? wanted - latency_ : latency_ - wanted;
    if (step < kHysteresis)
        return;
    latency_ = wanted;
    Apply();
}

} // namespace velanti::rtc
