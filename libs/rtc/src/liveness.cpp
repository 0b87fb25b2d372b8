// Connection state reports, the selected path, and the inbound-traffic watch that reports a
// vanished peer (webrtcbin keeps such a connection "connected" for ~48 s or forever).
#include "connection.h"

#include "bytes.h"
#include "library.h"
#include "promise.h"
#include "retransmission.h"
#include "status.h"

#include <nice/agent.h>

#include <algorithm>
#include <cstring>

namespace velanti::rtc {

namespace {

constexpr std::chrono::milliseconds kStatsTimeout{2000};
constexpr unsigned kWatchIntervalMs = 250;

uint32_t CandidateType(const GstStructure* candidate) {
    const gchar* type = candidate ? gst_structure_get_string(candidate, "candidate-type") : nullptr;
    if (!type)
        return RTC_CANDIDATE_UNKNOWN;
    if (std::strcmp(type, "host") == 0)
        return RTC_CANDIDATE_HOST;
    if (std::strcmp(type, "srflx") == 0 || std::strcmp(type, "prflx") == 0)
        return RTC_CANDIDATE_REFLEXIVE;
    if (std::strcmp(type, "relay") == 0)
        return RTC_CANDIDATE_RELAY;
    return RTC_CANDIDATE_UNKNOWN;
}

const GstStructure* Entry(const GstStructure* stats, const gchar* id) {
    const GValue* value = id ? gst_structure_get_value(stats, id) : nullptr;
    return value && GST_VALUE_HOLDS_STRUCTURE(value) ? gst_value_get_structure(value) : nullptr;
}

// transport -> selected-candidate-pair-id -> pair -> local/remote-candidate-id -> candidate.
// The candidates' own local/remote labels are swapped in 1.22.0; only the pair's ids are right.
PathTypes ParseStats(const GstStructure* stats) {
    PathTypes path;
    for (gint i = 0; i < gst_structure_n_fields(stats); ++i) {
        const GstStructure* transport = Entry(stats, gst_structure_nth_field_name(stats, i));
        const GstStructure* pair =
            transport
                ? Entry(stats, gst_structure_get_string(transport, "selected-candidate-pair-id"))
                : nullptr;
        if (!pair)
            continue;
        path.local =
            CandidateType(Entry(stats, gst_structure_get_string(pair, "local-candidate-id")));
        path.remote =
            CandidateType(Entry(stats, gst_structure_get_string(pair, "remote-candidate-id")));
        path.known = path.local != RTC_CANDIDATE_UNKNOWN || path.remote != RTC_CANDIDATE_UNKNOWN;
        if (path.known)
            break;
    }
    return path;
}

uint32_t CandidateType(const NiceCandidate* candidate) {
    switch (candidate->type) {
    case NICE_CANDIDATE_TYPE_HOST:
        return RTC_CANDIDATE_HOST;
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
        return RTC_CANDIDATE_REFLEXIVE;
    case NICE_CANDIDATE_TYPE_RELAYED:
        return RTC_CANDIDATE_RELAY;
    default:
        return RTC_CANDIDATE_UNKNOWN;
    }
}

constexpr guint kMaxNiceStreams = 8;
constexpr guint kMaxRtpSessions = 8;
// RTCP at least this often keeps a quiet but living connection visibly alive to the peer's
// inbound-traffic watch (the RTP default, 5 s randomised up to 7.5 s, is too slow for it). It
// also bounds retransmission requests: with feedback (RFC 4585 §3.5.2) one early RTCP packet
// may leave per regular interval, so at 500 ms most NACKs of a lossy path waited past the
// jitter buffer's deadline. AVPF has no 5 s minimum; ~10 small packets a second cost ~8 kbit/s.
constexpr guint64 kRtcpIntervalNs = 100 * GST_MSECOND;
// Data-channel-only connections carry nothing periodic but SCTP heartbeats (every ~30 s).
constexpr unsigned kDataOnlyTimeoutMs = 75000;

GstPadProbeReturn OnInboundProbe(GstPad*, GstPadProbeInfo*, gpointer data) {
    static_cast<Connection*>(data)->OnInbound();
    return GST_PAD_PROBE_OK;
}

} // namespace

void Connection::ReportState(int state) {
    std::lock_guard lock(reportMutex_);
    // After the peer has hung up nothing else is reported (late engine states, a stats reply).
    if (state == reportedState_ || (peerClosed_ && state != RTC_STATE_CLOSED))
        return;
    reportedState_ = state;
    if (CallbackScope scope(guard_); scope && onState_)
        onState_(stateCustom_, state);
    if (state == RTC_STATE_CONNECTED)
        AskForKeyFrames();
}

// webrtcbin's thread.
void Connection::OnConnectionStateChanged() {
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc_, "connection-state", &state, nullptr);
    engineState_ = state;
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        ReportState(RTC_STATE_CONNECTING);
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        ConnectedNow();
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        ReportState(RTC_STATE_DISCONNECTED);
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        ReportState(RTC_STATE_FAILED);
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        ReportState(RTC_STATE_CLOSED);
        break;
    default:
        break;
    }
}

// webrtcbin's thread. "Connected" goes out once the path is known, so the state callback can
// read it with rtcGetPathInfo without waiting on this thread.
void Connection::ConnectedNow() {
    // A handshake with a certificate other than the one the peer's description named is not
    // the peer we negotiated with: the connection fails, and no media is sent on it.
    if (!PeerCertificateMatches()) {
        engineState_ = GST_WEBRTC_PEER_CONNECTION_STATE_FAILED;
        ReportState(RTC_STATE_FAILED);
        return;
    }
    WatchInbound();
    WatchTransportFeedback();
    GstPromise* promise =
        MakePromise([weak = weak_from_this()](GstPromiseResult result, const GstStructure* reply) {
            auto connection = weak.lock();
            if (!connection)
                return;
            PathTypes path;
            if (result == GST_PROMISE_RESULT_REPLIED && reply)
                path = ParseStats(reply);
            if (!path.known)
                path = connection->AgentPath();
            {
                std::lock_guard lock(connection->mutex_);
                connection->path_ = path;
            }
            if (connection->MediaReady())
                connection->ReportState(RTC_STATE_CONNECTED);
        });
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

bool Connection::QueryPath(PathTypes& path) {
    GstPromiseResult result = GST_PROMISE_RESULT_PENDING;
    GstStructure* reply = nullptr;
    auto emit = [&](GstPromise* promise) {
        g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
    };
    if (!WaitForReply(emit, kStatsTimeout, &result, &reply))
        return false;
    if (reply) {
        path = ParseStats(reply);
        gst_structure_free(reply);
    }
    return path.known;
}

// Without RTP streams (a data channel only) webrtcbin 1.22 reports no transport in its stats:
// libnice's selected pair answers then.
PathTypes Connection::AgentPath() {
    PathTypes path;
    if (!niceAgent_)
        return path;
    for (guint stream = 1; stream <= kMaxNiceStreams && !path.known; ++stream) {
        NiceCandidate* local = nullptr;
        NiceCandidate* remote = nullptr;
        if (nice_agent_get_selected_pair(NICE_AGENT(niceAgent_), stream, 1, &local, &remote) &&
            local && remote) {
            path.local = CandidateType(local);
            path.remote = CandidateType(remote);
            path.known = true;
        }
    }
    return path;
}

int Connection::PathInfo(uint8_t* record) {
    PathTypes path;
    // On webrtcbin's own thread a stats query would wait for itself: libnice, or the path
    // recorded at connection time, answer there.
    if (OnEngineThread() || !MediaReady() || !QueryPath(path))
        path = AgentPath();
    if (!path.known) {
        std::lock_guard lock(mutex_);
        path = path_;
    }
    WriteU32(record, VELANTI_RTC_PATH_LOCAL_TYPE, path.local);
    WriteU32(record, VELANTI_RTC_PATH_REMOTE_TYPE, path.remote);
    return path.known ? kOk : kWrongState;
}

void Connection::OnInbound() {
    lastInboundUs_.store(g_get_monotonic_time());
}

void Connection::OnMediaFlow() {
    // Silence is judged from the first frame on: until then there is nothing periodic to miss.
    if (!mediaFlowed_.exchange(true))
        lastInboundUs_.store(g_get_monotonic_time());
}

// Counts what arrives at libnice's source elements (DTLS, SRTP, SRTCP, SCTP; STUN stays inside
// libnice). RTCP reports keep this going on a quiet but living connection.
void Connection::SpeedUpRtcp() {
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc_), "rtpbin");
    if (!rtpbin)
        return;
    for (guint id = 0; id < kMaxRtpSessions; ++id) {
        GObject* session = nullptr;
        g_signal_emit_by_name(rtpbin, "get-internal-session", id, &session);
        if (session) {
            g_object_set(session, "rtcp-min-interval", kRtcpIntervalNs, nullptr);
            TuneFeedback(session);
            g_object_unref(session);
        }
    }
    gst_object_unref(rtpbin);
}

void Connection::WatchInbound() {
    lastInboundUs_.store(g_get_monotonic_time());
    SpeedUpRtcp();
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        const bool isSource = factory && std::strcmp(GST_OBJECT_NAME(factory), "nicesrc") == 0;
        if (isSource && std::find(probedSources_.begin(), probedSources_.end(), element) ==
                            probedSources_.end()) {
            probedSources_.push_back(element);
            GstPad* pad = gst_element_get_static_pad(element, "src");
            gst_pad_add_probe(
                pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                OnInboundProbe, this, nullptr);
            gst_object_unref(pad);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);

    if (watching_.exchange(true))
        return;
    bool media;
    {
        std::lock_guard lock(mutex_);
        media = !transceivers_.empty();
    }
    const int64_t timeoutUs =
        int64_t(media ? inboundTimeoutMs_ : std::max(inboundTimeoutMs_, kDataOnlyTimeoutMs)) * 1000;
    Library::Instance().Loop().Every(kWatchIntervalMs, [weak = weak_from_this(), timeoutUs, media] {
        auto connection = weak.lock();
        if (!connection || connection->guard_.IsClosed() || connection->peerClosed_)
            return false;
        if (!connection->MediaReady())
            return true; // webrtcbin's own states are reported as they come
        if (media && !connection->mediaFlowed_)
            return true;
        const bool silent = g_get_monotonic_time() - connection->lastInboundUs_.load() > timeoutUs;
        int reported;
        {
            std::lock_guard lock(connection->reportMutex_);
            reported = connection->reportedState_;
        }
        if (silent && reported == RTC_STATE_CONNECTED) {
            connection->vanished_ = true;
            connection->ReportState(RTC_STATE_DISCONNECTED);
        } else if (!silent && connection->vanished_) {
            connection->vanished_ = false;
            connection->ReportState(RTC_STATE_CONNECTED);
        }
        return true;
    });
}

} // namespace velanti::rtc
