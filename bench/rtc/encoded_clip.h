// Encoded frames for the core library's benchmarks, made once up front by a GStreamer pipeline
// (whose appsink is named "out"), and the little-endian store the frame records need.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <vector>

namespace velanti::rtc::bench {

struct Frame {
    std::vector<uint8_t> data;
    bool key;
};

// Runs the pipeline to its end and keeps every buffer its "out" appsink receives.
inline std::vector<Frame> Encode(const char* description) {
    GstElement* pipeline = gst_parse_launch(description, nullptr);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<Frame> frames;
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

inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace velanti::rtc::bench
