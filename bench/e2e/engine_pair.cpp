/*
 * Sets up two webrtcbin peers in one process and drives a complete non-trickle offer/answer
 * between them, recording each stage on the shared SetupTimeline. Each EnginePeer owns a pipeline
 * holding one webrtcbin; GStreamer notification callbacks update its gathered/connected flags
 * under a mutex and wake waiters on a condition variable, while the calling thread blocks in
 * WaitFor for at most kStepBound per step. ConnectEnginePair needs the order Make on both,
 * CreateChannel on the offerer, offerer Describe, answerer ApplyRemote and Describe, offerer
 * ApplyRemote, then WaitConnected on both. The first failed step returns false, and both peers are
 * torn down by their destructors.
 */
#include "engine_pair.h"

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace velanti::bench {
namespace {

// Bound for every wait in WaitFor, applied separately to each peer's gathering and to each peer's
// connection.
constexpr std::chrono::seconds kStepBound{10};

// One webrtcbin in its own pipeline, and what its notifications have reported.
class EnginePeer {
public:
    // connectedStep is the timeline label marked when this peer reaches connected; only the
    // pointer is kept, so the text must outlive the peer, as the string literals passed in
    // ConnectEnginePair do.
    EnginePeer(SetupTimeline& timeline, const char* connectedStep)
        : timeline_(timeline), connectedStep_(connectedStep) {}

    // Teardown runs only when Make got as far as creating the pipeline. Going to NULL first stops
    // streaming, then the handlers registered with this as data are disconnected so no callback
    // reaches a destroyed peer; unreffing the pipeline also drops webrtc_, which was added to the
    // bin.
    ~EnginePeer() {
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            g_signal_handlers_disconnect_by_data(webrtc_, this);
            gst_object_unref(pipeline_);
        }
    }

    // Builds the peer; false when an element cannot be made, the ICE agent cannot be reached, or
    // the pipeline fails to go to PLAYING. The signal handlers are in place before the pipeline
    // starts.
    bool Make() {
        pipeline_ = gst_pipeline_new(nullptr);
        webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
        if (!pipeline_ || !webrtc_)
            return false;
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        // Max-bundle puts both transceivers and the data channel on one transport, so a single ICE
        // connection serves the whole session.
        g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        GObject* ice = nullptr;
        // The webrtcbin ICE object and, through its "agent" property, the underlying NiceAgent are
        // fetched as new references, released once the loopback settings are applied.
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        GObject* agent = nullptr;
        if (ice)
            g_object_get(ice, "agent", &agent, nullptr);
        if (!agent)
            return false;
        g_object_set(agent, "upnp", FALSE, nullptr);
        NiceAddress address;
        nice_address_init(&address);
        nice_address_set_from_string(&address, "127.0.0.1");
        nice_agent_add_local_address(NICE_AGENT(agent), &address);
        g_object_unref(agent);
        gst_object_unref(ice);
        // Two sendrecv transceivers, H.264 video on payload 96 and PCMU audio on payload 0, fix
        // the media sections the offer will contain.
        AddTransceiver("application/x-rtp,media=video,encoding-name=H264,payload=96,"
                       "clock-rate=90000,packetization-mode=(string)1,"
                       "profile-level-id=(string)42e01f");
        AddTransceiver("application/x-rtp,media=audio,encoding-name=PCMU,payload=0,"
                       "clock-rate=8000");
        g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(OnGathering), this);
        g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(OnConnection), this);
        g_signal_connect(webrtc_, "pad-added", G_CALLBACK(OnPadAdded), this);
        return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    // Called on the offerer before Describe so the offer carries the data channel; the returned
    // channel reference is not kept.
    void CreateChannel() {
        GstWebRTCDataChannel* channel = nullptr;
        g_signal_emit_by_name(webrtc_, "create-data-channel", "velanti", nullptr, &channel);
        if (channel)
            g_object_unref(channel);
    }

    // Makes an offer or an answer, applies it locally and returns it once gathering is complete
    // (the candidates are then in the description); nullptr when that did not happen in time.
    GstWebRTCSessionDescription* Describe(bool offer) {
        // The promise reply holds the description under the key "offer" or "answer"; the copy
        // taken from it is freed right after being applied locally.
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, offer ? "create-offer" : "create-answer", nullptr, promise);
        GstWebRTCSessionDescription* description = nullptr;
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
            const GstStructure* reply = gst_promise_get_reply(promise);
            gst_structure_get(reply, offer ? "offer" : "answer",
                              GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        }
        gst_promise_unref(promise);
        if (!description)
            return nullptr;
        g_signal_emit_by_name(webrtc_, "set-local-description", description, nullptr);
        gst_webrtc_session_description_free(description);
        // Applying the local description starts gathering; only once gathered_ is set does the
        // local-description property include the candidates, which is what makes this exchange
        // work without trickle.
        if (!WaitFor([&] { return gathered_; }))
            return nullptr;
        // The property returns a fresh copy; the caller owns it and must free it.
        g_object_get(webrtc_, "local-description", &description, nullptr);
        return description;
    }

    // Blocks until webrtcbin replies; true only for a REPLIED result, and the reply contents are
    // not inspected.
    bool ApplyRemote(const GstWebRTCSessionDescription* description) {
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
        const bool ok = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        gst_promise_unref(promise);
        return ok;
    }

    bool WaitConnected() {
        return WaitFor([&] { return connected_; });
    }

private:
    // The caps and the returned transceiver reference are both released here; the peer keeps
    // neither.
    void AddTransceiver(const char* rtpCaps) {
        GstCaps* caps = gst_caps_from_string(rtpCaps);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(webrtc_, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, caps, &transceiver);
        if (transceiver)
            gst_object_unref(transceiver);
        gst_caps_unref(caps);
    }

    // The predicate runs under mutex_, the same lock the callbacks set the flags under; false when
    // it is still unmet after kStepBound.
    template <typename Predicate> bool WaitFor(Predicate done) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kStepBound, done);
    }

    // Runs on a GStreamer thread at every gathering-state change; gathered_ tracks the current
    // state, so it returns to false if gathering leaves COMPLETE.
    static void OnGathering(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<EnginePeer*>(data);
        GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(self->webrtc_, "ice-gathering-state", &state, nullptr);
        std::lock_guard lock(self->mutex_);
        self->gathered_ = state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
        self->changed_.notify_all();
    }

    // Only the connected state counts; the timeline mark is made before the flag is set, so it
    // always precedes WaitConnected returning true.
    static void OnConnection(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<EnginePeer*>(data);
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(self->webrtc_, "connection-state", &state, nullptr);
        if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
            return;
        self->timeline_.Mark(self->connectedStep_);
        std::lock_guard lock(self->mutex_);
        self->connected_ = true;
        self->changed_.notify_all();
    }

    // Received streams go to a sink, or webrtcbin stops on not-linked.
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
        auto* self = static_cast<EnginePeer*>(data);
        // Only source pads carry received media. Each gets its own fakesink with sync and async
        // off, so it neither waits on the clock nor holds up preroll.
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(self->pipeline_), sink);
        // The sink joins an already playing pipeline, so its state is raised to the parent's
        // before linking.
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    }

    SetupTimeline& timeline_;
    const char* connectedStep_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gathered_ = false;
    bool connected_ = false;
};

} // namespace

bool ConnectEnginePair(SetupTimeline& timeline) {
    EnginePeer offerer(timeline, "engine offerer connected");
    EnginePeer answerer(timeline, "engine answerer connected");
    if (!offerer.Make() || !answerer.Make())
        return false;
    offerer.CreateChannel();
    timeline.Mark("engine pipelines made");
    GstWebRTCSessionDescription* offer = offerer.Describe(true);
    if (!offer)
        return false;
    timeline.Mark("engine offer created");
    // The offer is freed whether or not the answerer accepted it; the answer is only made when it
    // did.
    const bool offerApplied = answerer.ApplyRemote(offer);
    gst_webrtc_session_description_free(offer);
    GstWebRTCSessionDescription* answer = offerApplied ? answerer.Describe(false) : nullptr;
    if (!answer)
        return false;
    timeline.Mark("engine answer created");
    const bool answerApplied = offerer.ApplyRemote(answer);
    gst_webrtc_session_description_free(answer);
    if (!answerApplied)
        return false;
    timeline.Mark("engine answer applied");
    // The offerer is awaited first; by then the answerer may already be connected, in which case
    // its wait returns at once.
    return offerer.WaitConnected() && answerer.WaitConnected();
}

} // namespace velanti::bench
