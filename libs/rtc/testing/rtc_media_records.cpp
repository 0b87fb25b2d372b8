#include "rtc_media_records.h"

#include <velanti/core_rtc.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstring>
#include <stdexcept>

namespace velanti::rtc::testing {

std::vector<EncodedFrame> EncodeClip(const std::string& pipeline) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstElement* bin = gst_parse_launch(pipeline.c_str(), &error);
    if (!bin || error) {
        const std::string why = error ? error->message : "cannot build the pipeline";
        if (error)
            g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        throw std::runtime_error(why + ": " + pipeline);
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "out");
    if (!sink || gst_element_set_state(bin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (sink)
            gst_object_unref(sink);
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_object_unref(bin);
        throw std::runtime_error("pipeline without a working appsink \"out\": " + pipeline);
    }
    std::vector<EncodedFrame> frames;
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            frames.push_back({std::vector<uint8_t>(map.data, map.data + map.size),
                              !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)});
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(bin);
    return frames;
}

void PutU32(std::span<uint8_t> record, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        record[offset + i] = uint8_t(value >> (8 * i));
}

void PutU64(std::span<uint8_t> record, size_t offset, uint64_t value) {
    for (size_t i = 0; i < 8; ++i)
        record[offset + i] = uint8_t(value >> (8 * i));
}

std::vector<uint8_t> MakeFrame(const std::vector<uint8_t>& data, bool key, int64_t pts) {
    std::vector<uint8_t> record(VELANTI_RTC_FRAME_SIZE, 0);
    PutU32(record, VELANTI_RTC_FRAME_FLAGS, key ? VELANTI_RTC_FRAME_FLAG_KEY : 0);
    PutU64(record, VELANTI_RTC_FRAME_PTS, uint64_t(pts));
    PutU32(record, VELANTI_RTC_FRAME_DATA_SIZE, uint32_t(data.size()));
    const void* pointer = data.data();
    std::memcpy(record.data() + VELANTI_RTC_FRAME_DATA, &pointer, sizeof pointer);
    return record;
}

} // namespace velanti::rtc::testing
