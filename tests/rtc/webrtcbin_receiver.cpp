/*
 * Wraps a GStreamer pipeline holding one webrtcbin as a peer that answers offers without trickle
 * ICE. Answer sets the remote description, creates and sets the answer, waits for ICE gathering to
 * finish and returns the local description with its candidates. When webrtcbin adds a source pad,
 * OnPadAdded links it to an rtph264depay and fakesink and publishes the depayloader under mutex_;
 * WaitForStream polls for it and AskForKeyFrame sends a key-unit request through it. Bus messages
 * are dropped synchronously, since nothing reads the bus.
 */
#include "webrtcbin_receiver.h"

#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <thread>

namespace velanti::rtc::testing {

namespace {

// Runs an action signal that replies through a promise and waits for the reply (never on
// webrtcbin's own thread).
const GstStructure* WaitReply(GstPromise* promise) {
    // Blocks until the promise resolves; an interrupted or expired promise gives null. The reply
    // belongs to the promise and stays valid only until the caller unrefs it.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return nullptr;
    return gst_promise_get_reply(promise);
}

// Trampoline from the GObject signal to the member, with the receiver passed as user data.
void OnPadAddedSignal(GstElement*, GstPad* pad, gpointer self) {
    static_cast<WebrtcbinReceiver*>(self)->OnPadAdded(pad);
}

// Dropping each message as it is posted keeps messages from piling up on a bus with no watcher.
GstBusSyncReply DropMessage(GstBus*, GstMessage*, gpointer) {
    return GST_BUS_DROP;
}

} // namespace

WebrtcbinReceiver::WebrtcbinReceiver() {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, DropMessage, nullptr, nullptr);
    gst_object_unref(bus);
    // Max-bundle puts every media section on one transport.
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    // Loopback only, as for every connection the tests make.
    GstWebRTCICE* ice = nullptr;
    // Both property reads return references, released below; either may be absent, and then the
    // agent setup is skipped.
    g_object_get(webrtc_, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    if (ice)
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        g_object_set(agent, "upnp", FALSE, nullptr);
        NiceAddress address;
        nice_address_init(&address);
        nice_address_set_from_string(&address, "127.0.0.1");
        nice_agent_add_local_address(agent, &address);
        g_object_unref(agent);
    }
    if (ice)
        gst_object_unref(ice);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(OnPadAddedSignal), this);
    // The pipeline plays before any offer arrives, so webrtcbin can process the signals Answer
    // emits.
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

WebrtcbinReceiver::~WebrtcbinReceiver() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
}

std::string WebrtcbinReceiver::Answer(const std::string& offerText) {
    GstSDPMessage* sdp = nullptr;
    // An offer that does not parse leaves sdp null and yields "".
    gst_sdp_message_new_from_text(offerText.c_str(), &sdp);
    if (!sdp)
        return {};
    GstWebRTCSessionDescription* offer =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-remote-description", offer, promise);
    // The reply is not inspected; a failure here shows up later as no answer or no local
    // description.
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(offer);

    promise = gst_promise_new();
    // create-answer returns its description in the reply structure's "answer" field.
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
    const GstStructure* reply = WaitReply(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    if (reply)
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    if (!answer)
        return {};
    promise = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-local-description", answer, promise);
    gst_promise_wait(promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(answer);

    // No trickle: the answer goes out once gathering is complete, candidates inside.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    // Polls every 10 ms for up to 10 s; after the deadline the current local description is
    // returned even if gathering never completed.
    while (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        g_object_get(webrtc_, "ice-gathering-state", &state, nullptr);
    }
    GstWebRTCSessionDescription* local = nullptr;
    // The property hands back its own copy, freed below after conversion to text.
    g_object_get(webrtc_, "local-description", &local, nullptr);
    if (!local)
        return {};
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string result = text ? text : "";
    g_free(text);
    gst_webrtc_session_description_free(local);
    return result;
}

// A jitter-buffer thread.
void WebrtcbinReceiver::OnPadAdded(GstPad* pad) {
    // Only source pads carry received media out of webrtcbin.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstElement* depayloader = gst_element_factory_make("rtph264depay", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), depayloader, sink, nullptr);
    gst_element_link(depayloader, sink);
    // The sink is brought to the pipeline's state before the depayloader, so it is running before
    // data can be pushed into it.
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(depayloader);
    GstPad* sinkPad = gst_element_get_static_pad(depayloader, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    // Only the assignment is locked; if several source pads appear, the last depayloader wins.
    std::lock_guard lock(mutex_);
    depayloader_ = depayloader;
}

bool WebrtcbinReceiver::WaitForStream(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            if (depayloader_)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool WebrtcbinReceiver::AskForKeyFrame() {
    std::lock_guard lock(mutex_);
    // False when no stream has arrived yet or when no element handles the upstream event; the lock
    // keeps depayloader_ fixed during the send.
    return depayloader_ &&
           gst_element_send_event(depayloader_, gst_video_event_new_upstream_force_key_unit(
                                                    GST_CLOCK_TIME_NONE, TRUE, 0));
}

} // namespace velanti::rtc::testing
