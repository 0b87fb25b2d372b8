/*
 * Adds a buffer probe on the src pad of the pipeline's "timecode" element. For each I420 picture
 * the probe makes the buffer writable and sets its PTS to the segment position of the clock's
 * current running time. It then draws NowMs() into the luma, so the time stamp and the drawn code
 * mark the same moment. Other formats pass unchanged.
 */
#include "time_code_stamp.h"

#include "time_code.h"

#include <gst/video/video.h>

namespace velanti::device {
namespace {

// The position in the pad's segment that is the clock's running time now; none without a clock
// or a time segment.
GstClockTime PositionNow(GstPad* pad) {
    GstClockTime position = GST_CLOCK_TIME_NONE;
    GstElement* element = gst_pad_get_parent_element(pad);
    // Each reference taken here (element, clock, sticky segment event) is released below, whatever
    // branch is taken.
    GstClock* clock = element != nullptr ? gst_element_get_clock(element) : nullptr;
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    if (clock != nullptr && event != nullptr) {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(element);
        // Before the base time, now - base would wrap as an unsigned number, so no position is
        // given.
        if (segment->format == GST_FORMAT_TIME && now >= base)
            position = gst_segment_position_from_running_time(segment, GST_FORMAT_TIME, now - base);
    }
    if (event != nullptr)
        gst_event_unref(event);
    if (clock != nullptr)
        gst_object_unref(clock);
    if (element != nullptr)
        gst_object_unref(element);
    return position;
}

// Runs on the streaming thread right after the source made the picture: the stamped time is
// the capture time up to the microseconds this takes.
GstPadProbeReturn StampPicture(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool known = caps != nullptr && gst_video_info_from_caps(&video, caps) &&
                       GST_VIDEO_INFO_FORMAT(&video) == GST_VIDEO_FORMAT_I420;
    if (caps != nullptr)
        gst_caps_unref(caps);
    if (!known)
        return GST_PAD_PROBE_OK;
    // gst_buffer_make_writable may return a copy; storing it in the probe info passes that copy
    // downstream in place of the original.
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    const GstClockTime position = PositionNow(pad);
    // Without a clock or time segment the picture keeps the source's own stamp.
    if (GST_CLOCK_TIME_IS_VALID(position))
        GST_BUFFER_PTS(buffer) = position;
    GstVideoFrame frame;
    // If mapping fails, the picture goes on with its new time stamp but no drawn code.
    if (!gst_video_frame_map(&frame, &video, buffer, GST_MAP_READWRITE))
        return GST_PAD_PROBE_OK;
    auto plane = [&frame](int i) {
        return static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
    };
    auto stride = [&frame](int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i); };
    // Strides come from the mapped frame, so padded rows are drawn correctly.
    timecode::DrawI420(plane(0), stride(0), plane(1), stride(1), plane(2), stride(2),
                       GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                       timecode::NowMs());
    gst_video_frame_unmap(&frame);
    return GST_PAD_PROBE_OK;
}

} // namespace

void StampTimeCode(GstElement* pipeline) {
    GstElement* stamp = gst_bin_get_by_name(GST_BIN(pipeline), "timecode");
    if (stamp == nullptr)
        return;
    GstPad* pad = gst_element_get_static_pad(stamp, "src");
    // The probe stays on the pad for the pipeline's life and needs no user data.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, StampPicture, nullptr, nullptr);
    gst_object_unref(pad);
    gst_object_unref(stamp);
}

} // namespace velanti::device
