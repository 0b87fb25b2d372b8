// Small GStreamer helpers shared by the connection parts.
#pragma once

#include <gst/gst.h>

namespace velanti::rtc {

// Sets a property from its text form when the element has it (properties differ across
// element versions; a missing one is not an error).
inline void SetPropertyIfPresent(GstElement* element, const char* name, const char* value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), name))
        gst_util_set_object_arg(G_OBJECT(element), name, value);
}

} // namespace velanti::rtc
