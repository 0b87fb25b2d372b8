// GStreamer start-up shared by the audio libraries.
#pragma once

#include <gst/gst.h>

namespace soundio {

// Initialises GStreamer once per process; safe to call repeatedly. False when it cannot start.
inline bool EnsureGstreamer() {
    return gst_is_initialized() || gst_init_check(nullptr, nullptr, nullptr);
}

} // namespace soundio
