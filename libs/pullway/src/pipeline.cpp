#include "pipeline.h"

#include <gst/app/gstappsink.h>

namespace pullway {

Pipeline::Pipeline(FrameSink& sink, const StreamOptions& options) : sink_(sink), options_(options) {
    pipeline_ = gst_pipeline_new("pullway");
}

Pipeline::~Pipeline() {
    if (!pipeline_)
        return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
}

bool Pipeline::Start() {
    if (!pipeline_)
        return false;
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    // Handled right on the posting thread: there is no GLib main loop in this library.
    gst_bus_set_sync_handler(bus, &Pipeline::OnBusMessage, this, nullptr);
    gst_object_unref(bus);
    if (!Build())
        return false;
    return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

GstElement* Pipeline::MakeAppSink(const char* name, bool sync, int maxBuffers) {
    GstElement* appsink = gst_element_factory_make("appsink", name);
    if (!appsink)
        return nullptr;
    g_object_set(appsink, "sync", sync, "emit-signals", TRUE, "max-buffers", maxBuffers, "drop",
                 FALSE, nullptr);
    g_signal_connect(appsink, "new-sample", G_CALLBACK(&Pipeline::OnNewSample), this);
    return appsink;
}

GstFlowReturn Pipeline::OnNewSample(GstElement* appsink, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
    if (!sample)
        return GST_FLOW_EOS;
    self->OnSample(appsink, sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstBusSyncReply Pipeline::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        self->sink_.Ended(true);
        break;
    case GST_MESSAGE_EOS:
        self->sink_.Ended(false);
        break;
    default:
        break;
    }
    return GST_BUS_DROP;
}

} // namespace pullway
