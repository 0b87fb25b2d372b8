#include "transceiver.h"

#include "bytes.h"
#include "connection.h"
#include "frame_check.h"
#include "gst_util.h"
#include "retransmission.h"
#include "status.h"
#include "transport_cc.h"

#include <gst/app/gstappsrc.h>

#include <string>

namespace velanti::rtc {

namespace {

// Frames waiting in appsrc beyond this are dropped rather than piling up behind a stalled link.
constexpr guint64 kMaxQueuedBytes = 8 * 1024 * 1024;
// 100 ns units of the MediaFrame record <-> GStreamer nanoseconds.
constexpr int64_t kNanosPerUnit = 100;

GstElement* Make(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
}

} // namespace

Transceiver::Transceiver(std::weak_ptr<Connection> connection, const CodecInfo& codec,
                         RtcFrameCallback onFrame, void* custom)
    : Object(ObjectKind::Transceiver), connection_(std::move(connection)), codec_(codec),
      onFrame_(onFrame), custom_(custom), payloadType_(codec.defaultPayloadType),
      transportCcId_(kOfferedTransportCcId), ssrc_(PickSsrc()) {
    if (codec.codec == RTC_CODEC_H264 || codec.codec == RTC_CODEC_H265)
        parameterSets_.emplace(codec.codec == RTC_CODEC_H265);
}

Transceiver::~Transceiver() {
    if (appsrc_)
        gst_object_unref(appsrc_);
    if (payloader_)
        gst_object_unref(payloader_);
    if (rtpFilter_)
        gst_object_unref(rtpFilter_);
    if (rtp_)
        gst_object_unref(rtp_);
}

GstCaps* Transceiver::RtpCaps() const {
    const std::string text = std::string("application/x-rtp,media=") + codec_.media +
                             ",encoding-name=" + codec_.encodingName +
                             ",payload=" + std::to_string(payloadType_) +
                             ",clock-rate=" + std::to_string(codec_.clockRate) +
                             codec_.extraRtpCaps + ",ssrc=(uint)" + std::to_string(ssrc_);
    GstCaps* caps = gst_caps_from_string(text.c_str());
    SetTransportCcFields(caps, transportCcId_);
    return caps;
}

int Transceiver::Build(GstElement* pipeline, GstElement* webrtc) {
    GstElement* appsrc = Make("appsrc");
    GstElement* parser = codec_.parser ? Make(codec_.parser) : nullptr;
    // H.265: the parser's output is held to Annex-B access units. Left free, it negotiates the
    // length-prefixed form with the payloader, and a stream whose parameter sets it never saw
    // (bytes that only look like the codec) then has no NAL length size, on which rtph265pay
    // loops without end, allocating all the while. (h264parse in 1.22 faults on the same
    // filter, and its payloader has no such loop.)
    GstElement* parsedFilter =
        parser && codec_.codec == RTC_CODEC_H265 ? Make("capsfilter") : nullptr;
    GstElement* payloader = Make(codec_.payloader);
    GstElement* profileSetter = codec_.codec == RTC_CODEC_H264 ? Make("capssetter") : nullptr;
    GstElement* rtpFilter = Make("capsfilter");
    if (!appsrc || !payloader || !rtpFilter || (codec_.parser && !parser) ||
        (codec_.codec == RTC_CODEC_H264 && !profileSetter)) {
        for (GstElement* e : {appsrc, parser, parsedFilter, payloader, profileSetter, rtpFilter})
            if (e)
                gst_object_unref(e);
        return kEngineFailure;
    }

    GstCaps* rawCaps = gst_caps_from_string(codec_.appsrcCaps);
    g_object_set(appsrc, "caps", rawCaps, "format", GST_FORMAT_TIME, "is-live", TRUE,
                 "do-timestamp", FALSE, "max-bytes", kMaxQueuedBytes, nullptr);
    if (parsedFilter)
        g_object_set(parsedFilter, "caps", rawCaps, nullptr);
    gst_caps_unref(rawCaps);
    SetPropertyIfPresent(appsrc, "leaky-type", "upstream");
    if (parser)
        g_object_set(parser, "config-interval", -1, nullptr);
    g_object_set(payloader, "pt", guint(payloadType_), "ssrc", guint(ssrc_), nullptr);
    // The parser repeats parameter sets in front of key frames, so the payloader must not split
    // multi-slice access units with its own insertion.
    SetPropertyIfPresent(payloader, "config-interval", "0");
    SetPropertyIfPresent(payloader, "aggregate-mode", "zero-latency");
    SetPropertyIfPresent(payloader, "auto-header-extension", "false");
    if (codec_.codec == RTC_CODEC_VP8)
        SetPropertyIfPresent(payloader, "picture-id-mode", "15-bit");
    if (profileSetter) {
        // rtph264pay copies profile-level-id from the SPS (x264: 42c01e...), which does not
        // match the constrained-baseline preference and fails negotiation.
        GstCaps* forced = gst_caps_from_string(
            "application/x-rtp,profile-level-id=(string)42e01f,packetization-mode=(string)1");
        g_object_set(profileSetter, "caps", forced, "join", TRUE, "replace", FALSE, nullptr);
        gst_caps_unref(forced);
    }
    GstCaps* caps = RtpCaps();
    g_object_set(rtpFilter, "caps", caps, nullptr);

    gst_bin_add_many(GST_BIN(pipeline), appsrc, payloader, rtpFilter, nullptr);
    if (parser)
        gst_bin_add(GST_BIN(pipeline), parser);
    if (parsedFilter)
        gst_bin_add(GST_BIN(pipeline), parsedFilter);
    if (profileSetter)
        gst_bin_add(GST_BIN(pipeline), profileSetter);
    bool linked = parsedFilter
                      ? gst_element_link_many(appsrc, parser, parsedFilter, payloader, nullptr)
                  : parser ? gst_element_link_many(appsrc, parser, payloader, nullptr)
                           : gst_element_link(appsrc, payloader);
    linked = linked &&
             (profileSetter ? gst_element_link_many(payloader, profileSetter, rtpFilter, nullptr)
                            : gst_element_link(payloader, rtpFilter));

    // add-transceiver followed by a pad request duplicates transceivers in 1.22.0: only the
    // pad request, carrying the caps, makes the transceiver.
    GstPadTemplate* padTemplate =
        gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc), "sink_%u");
    GstPad* sinkPad =
        linked ? gst_element_request_pad(webrtc, padTemplate, nullptr, caps) : nullptr;
    GstPad* srcPad = gst_element_get_static_pad(rtpFilter, "src");
    if (sinkPad && gst_pad_link(srcPad, sinkPad) == GST_PAD_LINK_OK) {
        g_object_get(sinkPad, "transceiver", &rtp_, nullptr);
    }
    gst_object_unref(srcPad);
    if (sinkPad)
        gst_object_unref(sinkPad);
    if (!rtp_) {
        gst_caps_unref(caps);
        return kEngineFailure;
    }
    g_object_set(rtp_, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                 "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
    if (codec_.frameKind == RTC_FRAME_VIDEO)
        EnableRetransmission(rtp_);
    else
        ConfigureAudioPayloader(payloader);

    for (GstElement* e : {appsrc, parser, parsedFilter, payloader, profileSetter, rtpFilter})
        if (e)
            gst_element_sync_state_with_parent(e);
    appsrc_ = GST_ELEMENT(gst_object_ref(appsrc));
    payloader_ = GST_ELEMENT(gst_object_ref(payloader));
    rtpFilter_ = GST_ELEMENT(gst_object_ref(rtpFilter));
    AttachTransportCcExtension();
    if (codec_.frameKind == RTC_FRAME_VIDEO)
        WatchKeyFrameEvents();
    WatchSendingStops();
    return kOk;
}

void Transceiver::SetPayloadType(int payloadType) {
    if (payloadType < 0 || payloadType == payloadType_)
        return;
    payloadType_ = payloadType;
    g_object_set(payloader_, "pt", guint(payloadType), nullptr);
    GstCaps* caps = RtpCaps();
    g_object_set(rtpFilter_, "caps", caps, nullptr);
    g_object_set(rtp_, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
}

int Transceiver::Write(const uint8_t* frame) {
    const uint32_t flags = ReadU32(frame, VELANTI_RTC_FRAME_FLAGS);
    const int64_t pts = static_cast<int64_t>(ReadU64(frame, VELANTI_RTC_FRAME_PTS));
    const uint32_t size = ReadU32(frame, VELANTI_RTC_FRAME_DATA_SIZE);
    const void* data = ReadPointer(frame, VELANTI_RTC_FRAME_DATA);
    if (!data || size == 0)
        return kBadRecord;
    if (guard_.IsClosed())
        return kWrongState;

    const bool video = codec_.frameKind == RTC_FRAME_VIDEO;
    const bool key = (flags & VELANTI_RTC_FRAME_FLAG_KEY) != 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (size > (video ? kMaxVideoFrameBytes : kMaxAudioFrameBytes)) {
        refusedLog_.Write("dropped a %s frame of %u bytes: larger than accepted", codec_.media,
                          size);
        return kBadRecord;
    }
    // A frame of another codec would drive the payloader wild (see frame_check.h).
    if (!FrameFitsCodec(codec_.codec, bytes, size)) {
        refusedLog_.Write("dropped a frame of %u bytes written for %s: not of that codec", size,
                          codec_.encodingName);
        return kBadRecord;
    }
    auto connection = connection_.lock();
    std::lock_guard lock(writeMutex_);
    if (parameterSets_ && key)
        parameterSets_->Learn(bytes, size); // also from frames dropped below
    // Frames written before the connection is up would queue in appsrc and burst out later;
    // they are dropped, and video restarts at the next key frame so the receiver can decode.
    if (!connection || !connection->MediaReady()) {
        needKeyFrame_ = true;
        firstPts_ = -1;
        return kOk;
    }
    std::vector<uint8_t> prefix;
    if (video && needKeyFrame_) {
        if (!key) {
            RequestKeyFrame(); // the receiver sees nothing until one comes
            return kOk;
        }
        needKeyFrame_ = false;
        if (parameterSets_ && !parameterSets_->CarriesSequenceSet(bytes, size))
            prefix = parameterSets_->Prefix();
    }

    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, prefix.size() + size, nullptr);
    gst_buffer_fill(buffer, 0, prefix.data(), prefix.size());
    gst_buffer_fill(buffer, prefix.size(), bytes, size);
    if (pts >= 0) {
        if (firstPts_ < 0 || pts < firstPts_) {
            firstPts_ = pts;
            const GstClockTime now = gst_element_get_current_running_time(appsrc_);
            firstRunningTime_ = GST_CLOCK_TIME_IS_VALID(now) ? now : 0;
        }
        GST_BUFFER_PTS(buffer) = firstRunningTime_ + GstClockTime(pts - firstPts_) * kNanosPerUnit;
    }
    if (video && !key)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
    connection->OnMediaFlow();
    return flow == GST_FLOW_OK ? kOk : kWrongState;
}

int Transceiver::LinkReceive(GstElement* pipeline, GstPad* pad) {
    if (receiveLinked_)
        return kWrongState;
    GstElement* depayloader = Make(codec_.depayloader);
    GstElement* filter = codec_.receiveCaps ? Make("capsfilter") : nullptr;
    GstElement* sink = Make("appsink");
    if (!depayloader || !sink || (codec_.receiveCaps && !filter)) {
        for (GstElement* e : {depayloader, filter, sink})
            if (e)
                gst_object_unref(e);
        return kEngineFailure;
    }
    // A lost packet makes the depayloader ask the sender for a key frame (picture-loss report)
    // instead of waiting for the sender's next regular one.
    if (codec_.frameKind == RTC_FRAME_VIDEO)
        SetPropertyIfPresent(depayloader, "request-keyframe", "true");
    if (filter) {
        GstCaps* caps = gst_caps_from_string(codec_.receiveCaps);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = &Transceiver::OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    gst_bin_add_many(GST_BIN(pipeline), depayloader, sink, nullptr);
    if (filter)
        gst_bin_add(GST_BIN(pipeline), filter);
    const bool linked = filter ? gst_element_link_many(depayloader, filter, sink, nullptr)
                               : gst_element_link(depayloader, sink);
    for (GstElement* e : {sink, filter, depayloader})
        if (e)
            gst_element_sync_state_with_parent(e);
    GstPad* sinkPad = gst_element_get_static_pad(depayloader, "sink");
    const bool padLinked = linked && gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK;
    gst_object_unref(sinkPad);
    receiveLinked_ = padLinked;
    return padLinked ? kOk : kEngineFailure;
}

GstFlowReturn Transceiver::OnSample(GstAppSink* sink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    static_cast<Transceiver*>(self)->Deliver(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Runs on the jitter buffer's streaming thread.
void Transceiver::Deliver(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    if (auto connection = connection_.lock())
        connection->OnMediaFlow();
    uint8_t frame[VELANTI_RTC_FRAME_SIZE] = {};
    const bool video = codec_.frameKind == RTC_FRAME_VIDEO;
    // What the peer sent is checked as what the application writes: the application's decoder
    // gets only frames of the negotiated codec, of a bounded size.
    if (map.size > (video ? kMaxVideoFrameBytes : kMaxAudioFrameBytes) ||
        !FrameFitsCodec(codec_.codec, map.data, map.size)) {
        receivedLog_.Write("dropped a received frame of %zu bytes: not %s", map.size,
                           codec_.encodingName);
        gst_buffer_unmap(buffer, &map);
        return;
    }
    if (video && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
        WriteU32(frame, VELANTI_RTC_FRAME_FLAGS, VELANTI_RTC_FRAME_FLAG_KEY);
    // The sender's times are not carried over RTP: this is the receiver's running time.
    if (GST_BUFFER_PTS_IS_VALID(buffer))
        WriteU64(frame, VELANTI_RTC_FRAME_PTS, GST_BUFFER_PTS(buffer) / kNanosPerUnit);
    WriteU32(frame, VELANTI_RTC_FRAME_DATA_SIZE, uint32_t(map.size));
    WritePointer(frame, VELANTI_RTC_FRAME_DATA, map.data);
    if (CallbackScope scope(guard_); scope && onFrame_)
        onFrame_(custom_, codec_.frameKind, codec_.codec, frame);
    gst_buffer_unmap(buffer, &map);
}

} // namespace velanti::rtc
