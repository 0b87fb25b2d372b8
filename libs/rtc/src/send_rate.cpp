#include "send_rate.h"

#include "bytes.h"
#include "connection.h"
#include "library.h"
#include "promise.h"
#include "transceiver.h"

#include <velanti/core_rtc.h>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace velanti::rtc {

namespace {

constexpr unsigned kStatsIntervalMs = 1000;
constexpr const char* kFeedbackEvent = "RTPTWCCPackets";
// The video gets what the estimate leaves after audio, but never less than this.
constexpr double kMinVideoBps = 50'000;
constexpr int64_t kFeedbackDelayWindowUs = 3'000'000;
constexpr int64_t kMaxFeedbackDelayUs = 10'000'000;

int64_t NowUs() {
    return g_get_monotonic_time();
}

const GstStructure* EntryAt(const GstStructure* stats, gint index) {
    const GValue* value =
        gst_structure_get_value(stats, gst_structure_nth_field_name(stats, index));
    return value && GST_VALUE_HOLDS_STRUCTURE(value) ? gst_value_get_structure(value) : nullptr;
}

GstWebRTCStatsType TypeOf(const GstStructure* entry) {
    GstWebRTCStatsType type = GstWebRTCStatsType(0);
    gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr);
    return type;
}

uint64_t Counter(const GstStructure* entry, const char* field) {
    guint64 value = 0;
    return gst_structure_get_uint64(entry, field, &value) ? value : 0;
}

uint32_t Rate(uint64_t now, uint64_t before, int64_t elapsedUs) {
    if (now < before || elapsedUs <= 0)
        return 0;
    return uint32_t(
        std::min<uint64_t>((now - before) * 8 * 1'000'000 / uint64_t(elapsedUs), UINT32_MAX));
}

} // namespace

uint64_t BytesSentBy(const GstStructure* stats, const std::vector<uint32_t>& ssrcs) {
    uint64_t bytes = 0;
    std::vector<uint32_t> counted; // an SSRC may be listed under more than one entry
    for (gint i = 0; i < gst_structure_n_fields(stats); ++i) {
        const GstStructure* entry = EntryAt(stats, i);
        guint ssrc = 0;
        if (!entry || TypeOf(entry) != GST_WEBRTC_STATS_OUTBOUND_RTP ||
            !gst_structure_get_uint(entry, "ssrc", &ssrc) ||
            std::find(ssrcs.begin(), ssrcs.end(), ssrc) == ssrcs.end() ||
            std::find(counted.begin(), counted.end(), ssrc) != counted.end())
            continue;
        counted.push_back(ssrc);
        bytes += Counter(entry, "bytes-sent");
    }
    return bytes;
}

uint32_t SendRate::OnFeedback(const GstStructure* feedback) {
    // rtpbin 1.22 hands the packets over as a GValueArray.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GValue* list = gst_structure_get_value(feedback, "packets");
    if (!list || !G_VALUE_HOLDS(list, g_value_array_get_type()))
        return 0;
    auto* array = static_cast<GValueArray*>(g_value_get_boxed(list));
    std::vector<congestion::PacketResult> packets;
    for (guint i = 0; array && i < array->n_values; ++i) {
        const GValue* item = g_value_array_get_nth(array, i);
        const GstStructure* p =
            GST_VALUE_HOLDS_STRUCTURE(item) ? gst_value_get_structure(item) : nullptr;
        guint64 local = GST_CLOCK_TIME_NONE, remote = GST_CLOCK_TIME_NONE;
        guint size = 0;
        gboolean lost = FALSE;
        if (!p || !gst_structure_get_uint64(p, "local-ts", &local) ||
            !GST_CLOCK_TIME_IS_VALID(local))
            continue; // not one we still know the send time of
        gst_structure_get_uint64(p, "remote-ts", &remote);
        gst_structure_get_uint(p, "size", &size);
        gst_structure_get_boolean(p, "lost", &lost);
        const bool arrived = !lost && GST_CLOCK_TIME_IS_VALID(remote);
        packets.push_back({int64_t(local / 1000), arrived ? int64_t(remote / 1000) : -1, size});
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (packets.empty())
        return 0;
    std::lock_guard lock(mutex_);
    feedbackSeen_ = true;
    const int64_t now = NowUs();
    NoteFeedbackDelay(now, packets);
    estimator_.OnFeedback(packets, now);
    snapshot_.lossFraction = estimator_.LossFraction();
    snapshot_.lossKnown = true;
    if (!estimator_.HasEstimate())
        return 0;
    const uint32_t target = VideoTarget();
    snapshot_.targetBps = target;
    return reports_.ShouldReport(target, now) ? target : 0;
}

// rtpbin stamps sent packets with the monotonic system clock, the clock NowUs() reads. The
// newest packet a report covers left at most one round trip (plus the receiver's wait before
// it reports) ago; the shortest such delay over a few seconds stands in for the round-trip time
// while the peer's receiver reports carry none: rtpbin 1.22 sends its report blocks only in
// regular RTCP, which the early RTCP of transport-wide feedback keeps postponing.
void SendRate::NoteFeedbackDelay(int64_t now, std::span<const congestion::PacketResult> packets) {
    int64_t newest = packets.front().sendUs;
    for (const auto& packet : packets)
        newest = std::max(newest, packet.sendUs);
    const int64_t delay = now - newest;
    if (delay < 0 || delay > kMaxFeedbackDelayUs)
        return;
    while (!feedbackDelays_.empty() && now - feedbackDelays_.front().first > kFeedbackDelayWindowUs)
        feedbackDelays_.pop_front();
    while (!feedbackDelays_.empty() && feedbackDelays_.back().second >= delay)
        feedbackDelays_.pop_back();
    feedbackDelays_.emplace_back(now, delay);
    if (reportRoundTripUs_ == 0) {
        snapshot_.roundTripUs = uint32_t(std::max<int64_t>(feedbackDelays_.front().second, 1));
        estimator_.OnRoundTripTime(feedbackDelays_.front().second);
    }
}

uint32_t SendRate::VideoTarget() const {
    return uint32_t(std::max(estimator_.TargetBps() - double(audioSendBps_), kMinVideoBps));
}

void SendRate::OnStats(const GstStructure* stats, const std::vector<uint32_t>& audioSsrcs) {
    uint64_t sent = 0, received = 0;
    const uint64_t audioSent = BytesSentBy(stats, audioSsrcs);
    double jitter = -1.0;
    for (gint i = 0; i < gst_structure_n_fields(stats); ++i) {
        const GstStructure* entry = EntryAt(stats, i);
        if (!entry)
            continue;
        double value = 0;
        switch (TypeOf(entry)) {
        case GST_WEBRTC_STATS_OUTBOUND_RTP:
            sent += Counter(entry, "bytes-sent");
            break;
        case GST_WEBRTC_STATS_INBOUND_RTP:
            received += Counter(entry, "bytes-received");
            if (gst_structure_get_double(entry, "jitter", &value))
                jitter = std::max(jitter, value);
            break;
        default:
            break;
        }
    }
    std::lock_guard lock(mutex_);
    const int64_t now = NowUs();
    if (lastStatsUs_ >= 0) {
        const int64_t elapsed = now - lastStatsUs_;
        snapshot_.sendBps = Rate(sent, lastSentBytes_, elapsed);
        snapshot_.receiveBps = Rate(received, lastReceivedBytes_, elapsed);
        audioSendBps_ = Rate(audioSent, lastAudioSentBytes_, elapsed);
    }
    lastStatsUs_ = now;
    lastSentBytes_ = sent;
    lastReceivedBytes_ = received;
    lastAudioSentBytes_ = audioSent;
    if (jitter >= 0)
        snapshot_.jitterUs = uint32_t(jitter * 1e6);
}

void SendRate::OnReceiverReport(const ReceiverReport& report) {
    std::lock_guard lock(mutex_);
    if (report.roundTripUs > 0) {
        reportRoundTripUs_ = report.roundTripUs;
        snapshot_.roundTripUs = report.roundTripUs;
        estimator_.OnRoundTripTime(report.roundTripUs);
    }
    // Without transport-wide feedback (a peer that did not negotiate it), the receiver reports'
    // loss is all there is.
    if (!feedbackSeen_) {
        snapshot_.lossFraction = report.lossFraction;
        snapshot_.lossKnown = true;
    }
}

RateSnapshot SendRate::Snapshot() {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

// ---- The connection's side: where feedback and statistics come from, where targets go. ----

namespace {

// RTCP thread of the connection's session.
GstPadProbeReturn OnSessionUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    const GstStructure* s = event ? gst_event_get_structure(event) : nullptr;
    if (GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM && s &&
        gst_structure_has_name(s, kFeedbackEvent)) {
        if (auto connection = static_cast<std::weak_ptr<Connection>*>(data)->lock())
            connection->OnTransportFeedback(s);
    }
    return GST_PAD_PROBE_OK;
}

void DeleteWeak(gpointer data) {
    delete static_cast<std::weak_ptr<Connection>*>(data);
}

} // namespace

// webrtcbin's thread, once connected: the session exists by then. Bundled media share session 0.
void Connection::WatchTransportFeedback() {
    if (feedbackWatched_.exchange(true))
        return;
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (rtpbin) {
        GstElement* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-session", 0u, &session);
        GstPad* pad = session ? gst_element_get_static_pad(session, "send_rtp_sink") : nullptr;
        if (pad) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, OnSessionUpstreamEvent,
                              new std::weak_ptr<Connection>(weak_from_this()), DeleteWeak);
            gst_object_unref(pad);
        }
        if (session)
            gst_object_unref(session);
        gst_object_unref(rtpbin);
    }
    Library::Instance().Loop().Every(kStatsIntervalMs, [weak = weak_from_this()] {
        auto connection = weak.lock();
        if (!connection || connection->guard_.IsClosed())
            return false;
        connection->RequestRateStats();
        return true;
    });
}

// The last receiver report the peer sent about our media, read from the session's sources (the
// remote ones carry the report blocks they sent, with the round trip rtpbin derived from them).
// webrtcbin 1.22's statistics leave the round-trip time out more often than not.
static std::optional<ReceiverReport> LastReceiverReport(GstElement* webrtc) {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
    if (!rtpbin)
        return std::nullopt;
    GObject* session = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", 0u, &session);
    gst_object_unref(rtpbin);
    if (!session)
        return std::nullopt;
    std::optional<ReceiverReport> report;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GValueArray* sources = nullptr;
    g_object_get(session, "sources", &sources, nullptr);
    for (guint i = 0; sources && i < sources->n_values; ++i) {
        GObject* source = G_OBJECT(g_value_get_object(g_value_array_get_nth(sources, i)));
        GstStructure* stats = nullptr;
        g_object_get(source, "stats", &stats, nullptr);
        gboolean internal = TRUE, haveReport = FALSE;
        guint roundTrip = 0, fraction = 0;
        if (stats && gst_structure_get_boolean(stats, "internal", &internal) && !internal &&
            gst_structure_get_boolean(stats, "have-rb", &haveReport) && haveReport &&
            gst_structure_get_uint(stats, "rb-round-trip", &roundTrip) &&
            gst_structure_get_uint(stats, "rb-fractionlost", &fraction)) {
            // Round trip in NTP short format (16.16 seconds); fraction lost in 1/256 (RFC 3550).
            const uint32_t roundTripUs = uint32_t(uint64_t(roundTrip) * 1'000'000 >> 16);
            if (!report || roundTripUs > report->roundTripUs)
                report = ReceiverReport{roundTripUs, double(fraction) / 256.0};
        }
        if (stats)
            gst_structure_free(stats);
    }
    if (sources)
        g_value_array_free(sources);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(session);
    return report;
}

// Library thread; the reply comes on webrtcbin's.
void Connection::RequestRateStats() {
    if (auto report = LastReceiverReport(webrtc_))
        sendRate_.OnReceiverReport(*report);
    std::vector<uint32_t> audioSsrcs;
    {
        std::lock_guard lock(mutex_);
        for (const auto& transceiver : transceivers_)
            if (transceiver->Codec().frameKind == RTC_FRAME_AUDIO)
                audioSsrcs.push_back(transceiver->Ssrc());
    }
    GstPromise* promise = MakePromise(
        [weak = weak_from_this(), audioSsrcs](GstPromiseResult result, const GstStructure* reply) {
            if (auto connection = weak.lock();
                connection && result == GST_PROMISE_RESULT_REPLIED && reply)
                connection->sendRate_.OnStats(reply, audioSsrcs);
        });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void Connection::OnTransportFeedback(const GstStructure* packets) {
    const uint32_t target = sendRate_.OnFeedback(packets);
    if (target == 0)
        return;
    std::vector<std::shared_ptr<Transceiver>> transceivers;
    {
        std::lock_guard lock(mutex_);
        transceivers = transceivers_;
    }
    for (auto& transceiver : transceivers)
        if (transceiver->Codec().frameKind == RTC_FRAME_VIDEO)
            transceiver->ReportTargetBitrate(target);
}

int Connection::RateStats(uint8_t* record) {
    const RateSnapshot s = sendRate_.Snapshot();
    std::memset(record, 0, VELANTI_RTC_STATS_SIZE);
    WriteU32(record, VELANTI_RTC_STATS_RTT_US, s.roundTripUs);
    WriteU32(record, VELANTI_RTC_STATS_LOSS_PPM,
             s.lossKnown ? uint32_t(s.lossFraction * 1e6) : VELANTI_RTC_STATS_UNKNOWN);
    WriteU32(record, VELANTI_RTC_STATS_JITTER_US, s.jitterUs);
    WriteU32(record, VELANTI_RTC_STATS_SEND_BPS, s.sendBps);
    WriteU32(record, VELANTI_RTC_STATS_RECEIVE_BPS, s.receiveBps);
    WriteU32(record, VELANTI_RTC_STATS_TARGET_BPS, s.targetBps);
    return 0;
}

// Any thread; the application hears of it on the library thread.
void Transceiver::ReportTargetBitrate(uint32_t bps) {
    Library::Instance().Loop().Post([weak = weak_from_this(), bps] {
        auto self = weak.lock();
        if (!self)
            return;
        uint8_t frame[VELANTI_RTC_FRAME_SIZE] = {};
        WriteU32(frame, VELANTI_RTC_FRAME_TARGET_BPS, bps);
        if (CallbackScope scope(self->guard_); scope && self->onFrame_)
            self->onFrame_(self->custom_, RTC_FRAME_TARGET_BITRATE, self->codec_.codec, frame);
    });
}

} // namespace velanti::rtc
