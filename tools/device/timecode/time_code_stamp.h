// Stamps the time code (time_code.h) into every raw picture of a pipeline.
#pragma once

#include <gst/gst.h>

namespace velanti::device {

// When `pipeline` holds an element named "timecode" on raw I420 video, every picture passing it
// gets the current NowMs() drawn in. Nothing happens without such an element.
void StampTimeCode(GstElement* pipeline);

} // namespace velanti::device
