#include "media_files.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <filesystem>

namespace pullway::testing {

bool RunPipeline(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        g_clear_error(&error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

std::string MakeTestMp4(const std::string& directory, const std::string& videoEncoder,
                        int seconds) {
    const bool h265 = videoEncoder == "x265enc";
    const std::string path = directory + (h265 ? "/test-h265.mp4" : "/test-h264.mp4");
    const std::string encoder = h265 ? "x265enc tune=zerolatency key-int-max=30 ! h265parse"
                                     : "x264enc tune=zerolatency key-int-max=30 ! h264parse";
    const std::string description =
        "mp4mux name=mux ! filesink location=\"" + path + "\" " +
        "videotestsrc num-buffers=" + std::to_string(30 * seconds) +
        " ! video/x-raw,width=320,height=240,framerate=30/1 ! " + encoder + " ! queue ! mux. " +
        "audiotestsrc num-buffers=" + std::to_string(seconds * 48000 / 1024) +
        " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! voaacenc ! aacparse ! queue "
        "! mux.";
    return RunPipeline(description) ? path : std::string();
}

std::vector<std::vector<uint8_t>> EncodeAccessUnits(const std::string& videoEncoder, int width,
                                                    int height, int frames,
                                                    const std::string& pattern) {
    const bool h265 = videoEncoder == "x265enc";
    const std::string description =
        "videotestsrc num-buffers=" + std::to_string(frames) +
        " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=30/1 ! " +
        (h265 ? "x265enc tune=zerolatency key-int-max=30 ! h265parse config-interval=-1 ! "
                "video/x-h265,stream-format=byte-stream,alignment=au"
              : "x264enc tune=zerolatency key-int-max=30 ! h264parse config-interval=-1 ! "
                "video/x-h264,stream-format=byte-stream,alignment=au") +
        " ! appsink name=out sync=false";
    std::vector<std::vector<uint8_t>> units;
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (!pipeline)
        return units;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            units.emplace_back(map.data, map.data + map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return units;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velanti-media-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data()))
        path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

} // namespace pullway::testing
