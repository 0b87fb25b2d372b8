#include "network_pipeline.h"

#include <cstring>

namespace pullway {

namespace {

GstElement* Make(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
}

// RTSP delivers at the sender's pace already; files and HTTP resources are paced by the clock
// here, as a player would, so that receivers get real-time video.
bool IsRealTimeSource(const std::string& url) {
    return url.rfind("rtsp://", 0) == 0 || url.rfind("rtsps://", 0) == 0 ||
           url.rfind("rtspt://", 0) == 0;
}

// Adds the elements to the bin, links them in a row after pad, and starts them.
bool AddBranch(GstElement* bin, GstPad* pad, std::initializer_list<GstElement*> chain) {
    for (GstElement* e : chain) {
        if (!e) {
            for (GstElement* other : chain)
                if (other)
                    gst_object_unref(gst_object_ref_sink(other));
            return false;
        }
    }
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        gst_bin_add(GST_BIN(bin), e);
        if (previous && !gst_element_link(previous, e))
            return false;
        previous = e;
    }
    GstPad* first = gst_element_get_static_pad(*chain.begin(), "sink");
    const bool linked = gst_pad_link(pad, first) == GST_PAD_LINK_OK;
    gst_object_unref(first);
    for (GstElement* e : chain)
        gst_element_sync_state_with_parent(e);
    return linked;
}

} // namespace

NetworkPipeline::NetworkPipeline(FrameSink& sink, const StreamOptions& options)
    : Pipeline(sink, options), senderPaced_(IsRealTimeSource(options.url)) {}

NetworkPipeline::~NetworkPipeline() {
    // Stop the streaming threads while this object's members still exist.
    if (pipeline_)
        gst_element_set_state(pipeline_, GST_STATE_NULL);
}

bool NetworkPipeline::Build() {
    GstElement* decodebin = Make("uridecodebin");
    if (!decodebin)
        return false;
    std::string uri = options_.url;
    if (uri.find("://") == std::string::npos) {
        gchar* converted = gst_filename_to_uri(uri.c_str(), nullptr);
        if (!converted) {
            gst_object_unref(gst_object_ref_sink(decodebin));
            return false;
        }
        uri = converted;
        g_free(converted);
    }
    // Stop decoding at the coded video: it is forwarded as the stream carries it.
    GstCaps* stopAt = gst_caps_from_string("video/x-h264;video/x-h265;audio/x-raw;video/x-raw");
    g_object_set(decodebin, "uri", uri.c_str(), "caps", stopAt, nullptr);
    gst_caps_unref(stopAt);
    g_signal_connect(decodebin, "pad-added", G_CALLBACK(&NetworkPipeline::OnPadAdded), this);
    g_signal_connect(decodebin, "no-more-pads", G_CALLBACK(&NetworkPipeline::OnNoMorePads), this);
    g_signal_connect(decodebin, "source-setup", G_CALLBACK(&NetworkPipeline::OnSourceSetup), this);
    gst_bin_add(GST_BIN(pipeline_), decodebin);
    return true;
}

void NetworkPipeline::OnSourceSetup(GstElement*, GstElement* source, gpointer data) {
    auto* self = static_cast<NetworkPipeline*>(data);
    GObjectClass* klass = G_OBJECT_GET_CLASS(source);
    if (g_object_class_find_property(klass, "protocols") &&
        g_object_class_find_property(klass, "latency")) { // rtspsrc
        gst_util_set_object_arg(G_OBJECT(source), "protocols",
                                self->options_.rtspOverTcp ? "tcp" : "udp");
        g_object_set(source, "latency", 100u, nullptr);
    }
}

void NetworkPipeline::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<NetworkPipeline*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* type = s ? gst_structure_get_name(s) : "";
    if ((std::strcmp(type, "video/x-h264") == 0 || std::strcmp(type, "video/x-h265") == 0) &&
        !self->videoSink_)
        self->AddVideoBranch(pad, type, s);
    else if (std::strcmp(type, "audio/x-raw") == 0 && self->options_.audio && !self->audioSink_)
        self->AddAudioBranch(pad);
    else
        self->Discard(pad); // other codecs, extra streams, audio not wanted
    gst_caps_unref(caps);
}

void NetworkPipeline::OnNoMorePads(GstElement*, gpointer data) {
    auto* self = static_cast<NetworkPipeline*>(data);
    StreamMediaInfo media;
    {
        std::lock_guard lock(self->formatMutex_);
        media = self->media_;
    }
    self->sink_.MediaInfo(media);
}

void NetworkPipeline::AddVideoBranch(GstPad* pad, const char* type, GstStructure* caps) {
    const bool h265 = std::strcmp(type, "video/x-h265") == 0;
    GstElement* parser = Make(h265 ? "h265parse" : "h264parse");
    GstElement* filter = Make("capsfilter");
    videoSink_ = MakeAppSink("video", !senderPaced_, 30);
    if (parser)
        g_object_set(parser, "config-interval", -1,
                     nullptr); // parameter sets before every key frame
    if (filter) {
        GstCaps* out = gst_caps_new_simple(type, "stream-format", G_TYPE_STRING, "byte-stream",
                                           "alignment", G_TYPE_STRING, "au", nullptr);
        g_object_set(filter, "caps", out, nullptr);
        gst_caps_unref(out);
    }
    if (!AddBranch(pipeline_, pad, {parser, filter, videoSink_}))
        return;
    int fpsN = 0, fpsD = 1;
    gst_structure_get_fraction(caps, "framerate", &fpsN, &fpsD);
    std::lock_guard lock(formatMutex_);
    media_.videoCodec = h265 ? PULLWAY_CODEC_H265 : PULLWAY_CODEC_H264;
    media_.videoFrameRate = fpsD > 0 ? fpsN / fpsD : 0;
}

void NetworkPipeline::AddAudioBranch(GstPad* pad) {
    const bool alaw = options_.audioCodec == PULLWAY_CODEC_PCM_ALAW;
    GstElement* convert = Make("audioconvert");
    GstElement* resample = Make("audioresample");
    GstElement* filter = Make("capsfilter");
    GstElement* encoder = Make(alaw ? "alawenc" : "mulawenc");
    audioSink_ = MakeAppSink("audio", !senderPaced_, 50);
    if (filter) {
        GstCaps* pcm = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate",
                                           G_TYPE_INT, options_.audioRate, "channels", G_TYPE_INT,
                                           options_.audioChannels, nullptr);
        g_object_set(filter, "caps", pcm, nullptr);
        gst_caps_unref(pcm);
    }
    packetizer_ = std::make_unique<AudioPacketizer>(options_.audioRate, options_.audioChannels,
                                                    options_.audioPacketMs);
    if (!AddBranch(pipeline_, pad, {convert, resample, filter, encoder, audioSink_}))
        return;
    std::lock_guard lock(formatMutex_);
    media_.audioCodec = options_.audioCodec;
    media_.audioSampleRate = options_.audioRate;
    media_.audioChannels = options_.audioChannels;
    media_.audioBitsPerSample = 8;
}

void NetworkPipeline::Discard(GstPad* pad) {
    GstElement* fakesink = Make("fakesink");
    if (fakesink)
        g_object_set(fakesink, "sync", FALSE, "async", FALSE, nullptr);
    AddBranch(pipeline_, pad, {fakesink});
}

void NetworkPipeline::OnSample(GstElement* appsink, GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer)
        return;
    GstClockTime time = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(time))
        time = GST_BUFFER_DTS(buffer);
    if (appsink == videoSink_) {
        GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int w = 0, h = 0;
        gst_structure_get_int(s, "width", &w);
        gst_structure_get_int(s, "height", &h);
        Delivery d;
        d.kind = PULLWAY_KIND_VIDEO;
        d.info.codec = std::strcmp(gst_structure_get_name(s), "video/x-h265") == 0
                           ? PULLWAY_CODEC_H265
                           : PULLWAY_CODEC_H264;
        d.info.frameType = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? 0 : 1;
        d.info.width = static_cast<uint16_t>(w);
        d.info.height = static_cast<uint16_t>(h);
        d.info.length = static_cast<uint32_t>(gst_buffer_get_size(buffer));
        StampTime(d.info, time);
        d.buffer = gst_buffer_ref(buffer);
        sink_.Deliver(std::move(d));
        return;
    }
    GstMapInfo map;
    if (!packetizer_ || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    packetizer_->Feed(map.data, map.size, time,
                      [this](const uint8_t* data, size_t size, GstClockTime at) {
                          Delivery d;
                          d.kind = PULLWAY_KIND_AUDIO;
                          d.info.codec = options_.audioCodec;
                          d.info.frameType = 1;
                          d.info.length = static_cast<uint32_t>(size);
                          StampTime(d.info, at);
                          d.bytes.assign(data, data + size);
                          sink_.Deliver(std::move(d));
                      });
    gst_buffer_unmap(buffer, &map);
}

} // namespace pullway
