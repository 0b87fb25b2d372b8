// Stamps the time code (time_code.h) into every raw picture of a pipeline.
#pragma once

#include <gst/gst.h>

namespace velanti::device {

// When `pipeline` holds an element named "timecode" on raw I420 video, every picture passing it
// gets the current NowMs() drawn in, and its time stamp set to the clock's time of that moment,
// as a camera stamps its pictures: a busy machine makes the pattern's pictures late, and their
// nominal times (frame n at n / rate) would then run behind the real capture times that the
// encoder, the SDK and the receivers' jitter buffers should see. Nothing happens without such an
// element.
void StampTimeCode(GstElement* pipeline);

} // namespace velanti::device
