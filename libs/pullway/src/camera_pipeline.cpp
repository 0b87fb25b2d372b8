#include "camera_pipeline.h"

#include <gst/video/video.h>

#include <algorithm>
#include <cstring>

namespace pullway {

namespace {

// x264's key-int-max counts frames: 30 of them per two seconds of key-frame interval. Below
// 15 frames per second that spans more than the interval, and the time-based request in
// DeliverEncoded bounds it instead.
guint KeyIntMax(int keyFrameIntervalMs) {
    return static_cast<guint>(
        std::clamp<int64_t>(int64_t{keyFrameIntervalMs} * 15 / 1000, 1, G_MAXINT32));
}

GstElement* Make(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
}

} // namespace

GstDevice* FindVideoDevice(const char* displayName) {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    GstDevice* found = nullptr;
    for (GList* item = devices; item && !found; item = item->next) {
        gchar* name = gst_device_get_display_name(GST_DEVICE(item->data));
        if (name && std::strcmp(name, displayName) == 0)
            found = GST_DEVICE(gst_object_ref(item->data));
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return found;
}

CameraPipeline::CameraPipeline(FrameSink& sink, const StreamOptions& options, GstDevice* device)
    : Pipeline(sink, options), device_(GST_DEVICE(gst_object_ref(device))),
      // A key frame is asked for a little before the interval ends, since it comes one frame
      // later.
      forceKeyAfter_(static_cast<GstClockTime>(std::max(options.keyFrameIntervalMs, 4)) * 3 / 4 *
                     GST_MSECOND) {}

CameraPipeline::~CameraPipeline() {
    // The base destructor stops the streaming threads, but this object's members must outlive
    // them, so stop here first.
    if (pipeline_)
        gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(device_);
}

bool CameraPipeline::Build() {
    GstElement* source = gst_device_create_element(device_, nullptr);
    GstElement* convert = Make("videoconvert");
    GstElement* rawCaps = Make("capsfilter");
    GstElement* tee = Make("tee");
    GstElement* encQueue = Make("queue");
    GstElement* encoder = Make("x264enc");
    GstElement* parser = Make("h264parse");
    GstElement* encCaps = Make("capsfilter");
    GstElement* encSink = MakeAppSink("encoded", false, 30);
    GstElement* elements[] = {source,  convert, rawCaps, tee,    encQueue,
                              encoder, parser,  encCaps, encSink};
    for (GstElement* e : elements) {
        if (!e) {
            for (GstElement* other : elements)
                if (other)
                    gst_object_unref(gst_object_ref_sink(other));
            return false;
        }
    }
    GstCaps* i420 = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(rawCaps, "caps", i420, nullptr);
    gst_caps_unref(i420);
    // Constrained baseline: what every WebRTC receiver decodes. Zero latency: no look-ahead, no
    // B-frames, one picture in, one access unit out.
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "superfast");
    g_object_set(encoder, "key-int-max", KeyIntMax(options_.keyFrameIntervalMs), "bitrate",
                 guint(options_.videoBitrateKbps), nullptr);
    g_object_set(parser, "config-interval", -1, nullptr);
    GstCaps* h264 = gst_caps_from_string("video/x-h264,profile=constrained-baseline,"
                                         "stream-format=byte-stream,alignment=au");
    g_object_set(encCaps, "caps", h264, nullptr);
    gst_caps_unref(h264);
    // The encoder must never stall capture: a slow encoder loses pictures, not the camera.
    g_object_set(encQueue, "max-size-buffers", 5u, "max-size-time", guint64{0}, "max-size-bytes",
                 0u, nullptr);
    gst_util_set_object_arg(G_OBJECT(encQueue), "leaky", "downstream");

    gst_bin_add_many(GST_BIN(pipeline_), source, convert, rawCaps, tee, encQueue, encoder, parser,
                     encCaps, encSink, nullptr);
    encoder_ = encoder;
    if (!gst_element_link_many(source, convert, rawCaps, tee, nullptr) ||
        !gst_element_link_many(tee, encQueue, encoder, parser, encCaps, encSink, nullptr))
        return false;

    if (options_.rawPictures) {
        GstElement* rawQueue = Make("queue");
        rawSink_ = MakeAppSink("raw", false, 2);
        if (!rawQueue || !rawSink_)
            return false;
        g_object_set(rawQueue, "max-size-buffers", 2u, "max-size-time", guint64{0},
                     "max-size-bytes", 0u, nullptr);
        gst_util_set_object_arg(G_OBJECT(rawQueue), "leaky", "downstream");
        g_object_set(rawSink_, "drop", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), rawQueue, rawSink_, nullptr);
        if (!gst_element_link_many(tee, rawQueue, rawSink_, nullptr))
            return false;
    }
    return true;
}

void CameraPipeline::OnSample(GstElement* appsink, GstSample* sample) {
    if (appsink == rawSink_)
        DeliverRaw(sample);
    else
        DeliverEncoded(appsink, sample);
}

void CameraPipeline::DeliverRaw(GstSample* sample) {
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return;
    const int w = GST_VIDEO_INFO_WIDTH(&info);
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    Delivery d;
    d.kind = PULLWAY_KIND_VIDEO;
    d.info.codec = PULLWAY_CODEC_RAWVIDEO;
    d.info.frameType = 1;
    d.info.width = static_cast<uint16_t>(w);
    d.info.height = static_cast<uint16_t>(h);
    StampTime(d.info, GST_BUFFER_PTS(buffer));
    // Receivers expect the three planes back to back without row padding.
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ))
        return;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    d.bytes.resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* out = d.bytes.data();
    const int widths[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
    for (int plane = 0; plane < 3; ++plane) {
        const auto* in = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        for (int row = 0; row < heights[plane]; ++row, out += widths[plane])
            std::memcpy(out, in + static_cast<size_t>(row) * stride, widths[plane]);
    }
    gst_video_frame_unmap(&frame);
    d.info.length = static_cast<uint32_t>(d.bytes.size());
    sink_.Deliver(std::move(d));
}

void CameraPipeline::DeliverEncoded(GstElement* appsink, GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer)
        return;
    GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int w = 0, h = 0, fpsN = 0, fpsD = 1;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
    gst_structure_get_fraction(s, "framerate", &fpsN, &fpsD);
    if (!infoSent_) {
        StreamMediaInfo media{};
        media.videoCodec = PULLWAY_CODEC_H264;
        media.videoFrameRate = fpsD > 0 ? fpsN / fpsD : 0;
        sink_.MediaInfo(media);
        infoSent_ = true;
    }
    const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    // A key frame delivered after the user's request serves it: the request is consumed either
    // way.
    bool askKey = sink_.TakeKeyFrameRequest() && !key;
    // x264enc takes a new rate while playing; the pictures after this one use it.
    if (const int kbps = sink_.TakeBitrateRequest(); kbps > 0 && encoder_)
        g_object_set(encoder_, "bitrate", guint(kbps), nullptr);
    if (key) {
        lastKey_ = pts;
    } else if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(lastKey_) &&
               pts > lastKey_ + forceKeyAfter_) {
        // At low frame rates key-int-max (in frames) spans more than the interval.
        askKey = true;
        lastKey_ = pts; // ask once per interval
    }
    if (askKey) {
        // Upstream from the app sink: the encoder makes its next picture a key frame.
        gst_element_send_event(
            appsink, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }
    Delivery d;
    d.kind = PULLWAY_KIND_VIDEO;
    d.info.codec = PULLWAY_CODEC_H264;
    d.info.frameType = key ? 1 : 0;
    d.info.width = static_cast<uint16_t>(w);
    d.info.height = static_cast<uint16_t>(h);
    d.info.length = static_cast<uint32_t>(gst_buffer_get_size(buffer));
    StampTime(d.info, pts);
    d.buffer = gst_buffer_ref(buffer);
    sink_.Deliver(std::move(d));
}

} // namespace pullway
