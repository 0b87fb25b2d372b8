#include "pcm_player.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>

namespace soundio {

namespace {

constexpr int kQueueMilliseconds = 500;

} // namespace

int PcmPlayer::Open(int sampleRate, int bits, int channels, GstElement* sink) {
    Close();
    if (bits != 16 || sampleRate < 1 || sampleRate > 192000 || channels < 1 || channels > 8) {
        if (sink)
            gst_object_unref(gst_object_ref_sink(sink));
        return -1;
    }
    std::lock_guard lock(mutex_);
    rate_ = sampleRate;
    channels_ = channels;
    fallback_ = false;
    if (!Build(sink ? sink : gst_element_factory_make("autoaudiosink", nullptr)))
        return -2;
    // READY makes the sink open its device, so a missing or refused one shows here; the caller
    // must not fail for that, so a clock-paced null sink takes its place.
    if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        Teardown();
        fallback_ = true;
        if (!Build(gst_element_factory_make("fakesink", nullptr)) ||
            gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            Teardown();
            return -2;
        }
    }
    return 0;
}

bool PcmPlayer::Build(GstElement* sink) {
    pipeline_ = gst_pipeline_new("soundout");
    source_ = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    if (!pipeline_ || !source_ || !convert || !resample || !sink) {
        for (GstElement* e : {source_, convert, resample, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        source_ = nullptr;
        gst_clear_object(&pipeline_);
        return false;
    }
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate_,
                                        "channels", G_TYPE_INT, channels_, nullptr);
    const guint64 queueBytes = static_cast<guint64>(rate_) * static_cast<guint64>(channels_) * 2 *
                               kQueueMilliseconds / 1000;
    g_object_set(source_, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", FALSE,
                 "max-bytes", queueBytes, nullptr);
    gst_caps_unref(caps);
    // When the queue is full the oldest audio goes, so the writer never waits and delay stays
    // bounded.
    gst_app_src_set_leaky_type(GST_APP_SRC(source_), GST_APP_LEAKY_TYPE_DOWNSTREAM);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
        g_object_set(sink, "sync", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), source_, convert, resample, sink, nullptr);
    if (!gst_element_link_many(source_, convert, resample, sink, nullptr)) {
        Teardown();
        return false;
    }
    return true;
}

void PcmPlayer::Teardown() {
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_clear_object(&pipeline_);
    }
    source_ = nullptr; // owned by the pipeline
    playing_ = false;
}

int PcmPlayer::Play() {
    std::lock_guard lock(mutex_);
    if (!pipeline_)
        return -1;
    if (playing_)
        return 0;
    next_ = GST_CLOCK_TIME_NONE;
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return -1;
    playing_ = true;
    return 0;
}

int PcmPlayer::Write(const void* data, int length) {
    const int frameBytes = 2 * channels_;
    if (!data || length <= 0 || frameBytes == 0 || length % frameBytes != 0)
        return -1;
    std::lock_guard lock(mutex_);
    if (!playing_ || !source_)
        return -1;
    GstBuffer* buffer = gst_buffer_new_memdup(data, static_cast<gsize>(length));
    // Blocks follow each other without gaps while they keep up; after the queue ran dry the next
    // block starts "now" instead of in the past (which the sink would drop as late).
    GstClockTime now = 0;
    if (GstClock* clock = gst_element_get_clock(pipeline_)) {
        const GstClockTime base = gst_element_get_base_time(pipeline_);
        const GstClockTime t = gst_clock_get_time(clock);
        now = t > base ? t - base : 0;
        gst_object_unref(clock);
    }
    if (next_ == GST_CLOCK_TIME_NONE || next_ < now)
        next_ = now;
    const GstClockTime duration =
        gst_util_uint64_scale_int(static_cast<guint64>(length / frameBytes), GST_SECOND, rate_);
    GST_BUFFER_PTS(buffer) = next_;
    GST_BUFFER_DURATION(buffer) = duration;
    next_ += duration;
    return gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) == GST_FLOW_OK ? 0 : -1;
}

int PcmPlayer::Stop() {
    std::lock_guard lock(mutex_);
    if (!pipeline_ || !playing_)
        return 0;
    // READY drops everything queued and keeps the device open for a later Play().
    gst_element_set_state(pipeline_, GST_STATE_READY);
    playing_ = false;
    return 0;
}

void PcmPlayer::Close() {
    std::lock_guard lock(mutex_);
    Teardown();
}

} // namespace soundio
