// The built-in test pattern, encoded by GStreamer with the codecs the device announces.
#include "media_source.h"
#include "send_log.h"
#include "time_code_stamp.h"

#include <velanti_open.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velanti::device {
namespace {

// Both branches end in an appsink named after their medium; a codec of 0 leaves its branch out.
std::string VideoBranch(int codec, uint32_t kbps, bool timeCode) {
    const std::string rate = std::to_string(kbps);
    // Colour bars scrolling 8 pixels a picture keep x264 (ultrafast) at its rate from 300 to
    // 1500 kbit/s (measured: 315 at 300, 1577 at 1500), so a bandwidth cap meets a sender that
    // needs more than the cap; a ball on a flat background stays at 160 kbit/s whatever the
    // rate. The time-coded picture keeps the ball: its stamp row must stay clean at any rate.
    const std::string picture = timeCode ? "pattern=ball" : "pattern=smpte horizontal-speed=8";
    const std::string raw = "videotestsrc is-live=true " + picture +
                            " ! video/x-raw,width=640,height=360,framerate=30/1,format=I420 ! " +
                            (timeCode ? "identity name=timecode ! " : "");
    const std::string sink = " ! appsink name=video sync=false max-buffers=30 drop=true ";
    switch (codec) {
    case VELANTI_CODEC_H264:
        return raw +
               "x264enc name=encoder tune=zerolatency speed-preset=ultrafast key-int-max=60 "
               "bitrate=" +
               rate +
               " ! "
               "video/x-h264,profile=constrained-baseline ! h264parse config-interval=-1 ! "
               "video/x-h264,stream-format=byte-stream,alignment=au" +
               sink;
    case VELANTI_CODEC_H265:
        return raw +
               "x265enc name=encoder tune=zerolatency speed-preset=ultrafast key-int-max=60 "
               "bitrate=" +
               rate +
               " ! "
               "h265parse config-interval=-1 ! "
               "video/x-h265,stream-format=byte-stream,alignment=au" +
               sink;
    case VELANTI_CODEC_VP8:
        return raw +
               "vp8enc name=encoder deadline=1 cpu-used=8 lag-in-frames=0 keyframe-max-dist=60 "
               "end-usage=cbr target-bitrate=" +
               rate + "000" + sink;
    default:
        return {};
    }
}

std::string AudioBranch(int codec) {
    const std::string sink = " ! appsink name=audio sync=false max-buffers=50 drop=true ";
    // G.711: 160 samples (20 ms) per packet at 8000 Hz; Opus: 20 ms frames at 48000 Hz stereo.
    const std::string tone = "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ";
    switch (codec) {
    case VELANTI_CODEC_PCMU:
    case VELANTI_CODEC_PCMA:
        return tone + "samplesperbuffer=160 ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! " +
               (codec == VELANTI_CODEC_PCMU ? "mulawenc" : "alawenc") + sink;
    case VELANTI_CODEC_OPUS:
        return tone +
               "samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! "
               "opusenc frame-size=20" +
               sink;
    default:
        return {};
    }
}

class TestPatternSource final : public MediaSource {
public:
    TestPatternSource(int videoCodec, int audioCodec, const TestPatternOptions& options)
        : video_(VideoBranch(videoCodec, options.videoKbps, options.timeCode)),
          audio_(AudioBranch(audioCodec)), vp8_(videoCodec == VELANTI_CODEC_VP8),
          sendLog_(options.timeCode ? TimeCodeSendLog::FromEnvironment() : nullptr) {}
    ~TestPatternSource() override { Stop(); }

    bool Start(const MediaSink& sink, std::string& error) override {
        if (video_.empty() && audio_.empty())
            return true; // nothing announced, nothing to send
        gst_init(nullptr, nullptr);
        GError* parseError = nullptr;
        pipeline_ = gst_parse_launch((video_ + audio_).c_str(), &parseError);
        if (pipeline_ == nullptr || parseError != nullptr) {
            error = parseError != nullptr ? parseError->message : "cannot build the test pattern";
            if (parseError != nullptr)
                g_error_free(parseError);
            if (pipeline_ != nullptr)
                gst_object_unref(pipeline_);
            pipeline_ = nullptr;
            return false;
        }
        StampTimeCode(pipeline_);
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            error = "the test pattern pipeline does not start";
            gst_object_unref(pipeline_);
            pipeline_ = nullptr;
            return false;
        }
        sink_ = sink;
        running_ = true;
        if (!video_.empty())
            videoThread_ = std::thread([this] { Pull("video", true); });
        if (!audio_.empty())
            audioThread_ = std::thread([this] { Pull("audio", false); });
        return true;
    }

    // Any thread: the video thread hands the request to the encoder with its next picture.
    void RequestKeyFrame() override {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(keyFrameMutex_);
        if (lastKeyFrameRequest_ && now - *lastKeyFrameRequest_ < kKeyFrameGap)
            return;
        lastKeyFrameRequest_ = now;
        keyFrameWanted_ = true;
    }

    // Any thread: the video thread hands the rate to the encoder before its next picture.
    bool SetVideoBitrate(uint32_t kbps) override {
        if (video_.empty() || kbps == 0)
            return false;
        bitrateWanted_ = kbps;
        return true;
    }

    void Stop() override {
        if (pipeline_ == nullptr)
            return;
        running_ = false;
        if (videoThread_.joinable())
            videoThread_.join();
        if (audioThread_.joinable())
            audioThread_.join();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }

private:
    // Runs on its own thread, one per medium, until Stop clears running_.
    void Pull(const char* name, bool video) {
        GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline_), name);
        auto* appsink = GST_APP_SINK(element);
        while (running_) {
            // Upstream from the sink: the encoder makes its next picture a key frame.
            if (video && keyFrameWanted_.exchange(false))
                gst_element_send_event(element, gst_video_event_new_upstream_force_key_unit(
                                                    GST_CLOCK_TIME_NONE, TRUE, 0));
            if (const uint32_t kbps = video ? bitrateWanted_.exchange(0) : 0; kbps > 0)
                ApplyBitrate(kbps);
            GstSample* sample = gst_app_sink_try_pull_sample(appsink, 100 * GST_MSECOND);
            if (sample == nullptr)
                continue;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // x264enc offsets its time stamps by 1000 hours; the running time is the
                // picture's real time since the pattern started.
                const GstClockTime runningTime = gst_segment_to_running_time(
                    gst_sample_get_segment(sample), GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
                const int64_t ms = GST_CLOCK_TIME_IS_VALID(runningTime)
                                       ? static_cast<int64_t>(runningTime / GST_MSECOND)
                                       : 0;
                if (video) {
                    const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                    sink_.video(map.data, static_cast<int>(map.size), key, ms);
                    if (sendLog_)
                        sendLog_->Sent(pipeline_, runningTime);
                } else {
                    sink_.audio(map.data, static_cast<int>(map.size), ms);
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        gst_object_unref(element);
    }

    // x264enc and x265enc take kbit/s, vp8enc bits/s; all take a new rate while playing.
    void ApplyBitrate(uint32_t kbps) {
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(pipeline_), "encoder");
        if (encoder == nullptr)
            return;
        if (vp8_)
            g_object_set(encoder, "target-bitrate", gint(kbps * 1000), nullptr);
        else
            g_object_set(encoder, "bitrate", guint(kbps), nullptr);
        gst_object_unref(encoder);
    }

    const std::string video_;
    const std::string audio_;
    const bool vp8_;
    const std::unique_ptr<TimeCodeSendLog> sendLog_; // glass-to-glass benchmark only
    std::atomic<uint32_t> bitrateWanted_{0};
    GstElement* pipeline_ = nullptr;
    MediaSink sink_;
    std::atomic<bool> running_{false};
    std::thread videoThread_;
    std::thread audioThread_;
    std::mutex keyFrameMutex_;
    std::optional<std::chrono::steady_clock::time_point> lastKeyFrameRequest_;
    std::atomic<bool> keyFrameWanted_{false};
};

} // namespace

std::unique_ptr<MediaSource> MakeTestPatternSource(int videoCodec, int audioCodec,
                                                   TestPatternOptions options) {
    return std::make_unique<TestPatternSource>(videoCodec, audioCodec, options);
}

} // namespace velanti::device
