#include "capture_session.h"

#include <gst/app/gstappsink.h>

#include <algorithm>

namespace soundio {

CaptureSession::CaptureSession(libSoundIn_PacketCallback callback, void* user,
                               const CaptureFormat& format)
    : callback_(callback), user_(user), format_(format),
      splitter_(static_cast<size_t>(format.packetBytes)) {}

CaptureSession::~CaptureSession() {
    Stop();
}

bool CaptureSession::Start(GstDevice* device) {
    GstElement* source = gst_device_create_element(device, nullptr);
    if (!source)
        return false;
    // Audio sources of GStreamer's audio base class take their buffering in microseconds.
    const gint64 packetUs = static_cast<gint64>(format_.packetBytes) * 1000000 /
                            (format_.sampleRate * format_.channels);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "latency-time"))
        g_object_set(source, "latency-time", packetUs, "buffer-time",
                     packetUs * std::max(format_.bufferCount, 2), nullptr);

    pipeline_ = gst_pipeline_new("soundin");
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* encoder = gst_element_factory_make("mulawenc", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!convert || !resample || !filter || !encoder || !sink) {
        for (GstElement* e : {source, convert, resample, filter, encoder, sink})
            if (e)
                gst_object_unref(e);
        gst_clear_object(&pipeline_);
        return false;
    }
    GstCaps* caps =
        gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                            format_.sampleRate, "channels", G_TYPE_INT, format_.channels, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "sync", FALSE, "emit-signals", TRUE, "max-buffers", 50, "drop", TRUE,
                 nullptr);
    g_signal_connect(sink, "new-sample", G_CALLBACK(&CaptureSession::OnSample), this);
    gst_bin_add_many(GST_BIN(pipeline_), source, convert, resample, filter, encoder, sink, nullptr);
    if (!gst_element_link_many(source, convert, resample, filter, encoder, sink, nullptr)) {
        gst_clear_object(&pipeline_);
        return false;
    }
    delivering_ = true;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        Stop();
        return false;
    }
    return true;
}

void CaptureSession::Stop() {
    delivering_ = false;
    if (pipeline_) {
        // Returns only after the streaming threads have left OnSample, so no callback follows.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_clear_object(&pipeline_);
    }
}

GstFlowReturn CaptureSession::OnSample(GstElement* sink, gpointer data) {
    auto* self = static_cast<CaptureSession*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && self->delivering_ && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        self->splitter_.Feed(map.data, map.size, [self](const uint8_t* packet, size_t size) {
            if (self->delivering_ && self->callback_)
                self->callback_(self->user_, packet, static_cast<int>(size));
        });
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace soundio
