#include "encoded_frames.h"

#include <velanti/core_rtc.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

namespace velanti::rtc::testing {

namespace {

std::string PipelineFor(int codec, int count) {
    const std::string n = std::to_string(count);
    const std::string video = "videotestsrc num-buffers=" + n +
                              " pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! ";
    switch (codec) {
    case RTC_CODEC_H264:
        return video + "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 "
                       "! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,"
                       "alignment=au ! appsink name=out sync=false";
    case RTC_CODEC_H265:
        return video + "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=30 "
                       "! video/x-h265,stream-format=byte-stream,alignment=au "
                       "! appsink name=out sync=false";
    case RTC_CODEC_VP8:
        return video + "vp8enc deadline=1 keyframe-max-dist=30 ! appsink name=out sync=false";
    case RTC_CODEC_OPUS:
        return "audiotestsrc num-buffers=" + n +
               " samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! opusenc "
               "frame-size=20 ! appsink name=out sync=false";
    case RTC_CODEC_PCMU:
    case RTC_CODEC_PCMA:
        return "audiotestsrc num-buffers=" + n +
               " samplesperbuffer=160 ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! " +
               (codec == RTC_CODEC_PCMU ? "mulawenc" : "alawenc") +
               " ! appsink name=out sync=false";
    default:
        throw std::invalid_argument("codec");
    }
}

std::vector<EncodedFrame> Encode(int codec, int count) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(PipelineFor(codec, count).c_str(), &error);
    if (!pipeline)
        throw std::runtime_error(error ? error->message : "parse");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<EncodedFrame> frames;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        frames.push_back({std::vector<uint8_t>(map.data, map.data + map.size),
                          !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)});
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

} // namespace

const std::vector<EncodedFrame>& EncodedFrames(int codec, int count) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::vector<EncodedFrame>> cache;
    std::lock_guard lock(mutex);
    auto& frames = cache[{codec, count}];
    if (frames.empty()) {
        frames = Encode(codec, count);
        // Some encoders flush one more frame at the end of the stream.
        if (frames.size() > size_t(count))
            frames.resize(size_t(count));
    }
    return frames;
}

} // namespace velanti::rtc::testing
