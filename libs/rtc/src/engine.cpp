#include "engine.h"

#include "status.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

namespace velanti::rtc {

namespace {

// Jitter-buffer latency: the default 200 ms makes the first frame arrive ~150 ms later.
constexpr guint kJitterLatencyMs = 50;

// No main loop watches the bus; without this every message would pile up in it. A handler that
// drops a message owns it: each message holds its source element, so one left unreleased keeps
// that element, and through it the pipeline with its sockets and threads, alive for good.
GstBusSyncReply DropMessage(GstBus*, GstMessage* message, gpointer) {
    gst_message_unref(message);
    return GST_BUS_DROP;
}

GObject* NiceAgentOf(GstElement* webrtc, const std::vector<std::string>& localAddresses) {
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return nullptr;
    NiceAgent* agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    gst_object_unref(ice);
    if (!agent)
        return nullptr;
    // The UPnP probe costs ~200 ms per side and never helps on the networks we serve.
    g_object_set(agent, "upnp", FALSE, nullptr);
    // libnice skips loopback when it enumerates interfaces; listing addresses explicitly is the
    // only way to restrict (or to allow) them.
    for (const std::string& text : localAddresses) {
        NiceAddress address;
        nice_address_init(&address);
        if (nice_address_set_from_string(&address, text.c_str()))
            nice_agent_add_local_address(agent, &address);
    }
    return G_OBJECT(agent);
}

} // namespace

int MakeEngine(const std::vector<std::string>& localAddresses, Engine& out) {
    Engine engine;
    engine.localAddresses = localAddresses;
    engine.pipeline = gst_pipeline_new(nullptr);
    engine.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!engine.pipeline || !engine.webrtc) {
        if (engine.webrtc)
            gst_object_unref(engine.webrtc);
        if (engine.pipeline)
            gst_object_unref(engine.pipeline);
        return kEngineFailure;
    }
    // Our own reference: timers and late notifications may still read properties after the
    // pipeline is gone; the element is released with the connection object.
    gst_object_ref(engine.webrtc);
    gst_bin_add(GST_BIN(engine.pipeline), engine.webrtc);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(engine.pipeline));
    gst_bus_set_sync_handler(bus, DropMessage, nullptr, nullptr);
    gst_object_unref(bus);

    g_object_set(engine.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 kJitterLatencyMs, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(engine.webrtc), "ice-tcp"))
        g_object_set(engine.webrtc, "ice-tcp", FALSE, nullptr);
    engine.niceAgent = NiceAgentOf(engine.webrtc, localAddresses);
    if (gst_element_set_state(engine.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        ReleaseEngine(engine);
        return kEngineFailure;
    }
    out = std::move(engine);
    return kOk;
}

void ReleaseEngine(Engine& engine) {
    if (engine.pipeline) {
        gst_element_set_state(engine.pipeline, GST_STATE_NULL);
        gst_object_unref(engine.pipeline);
    }
    if (engine.niceAgent)
        g_object_unref(engine.niceAgent);
    if (engine.webrtc)
        gst_object_unref(engine.webrtc);
    engine = Engine{};
}

} // namespace velanti::rtc
