// The engine of one connection before any call-specific setting: a pipeline holding a webrtcbin
// with the settings every connection shares, playing, and libnice's agent inside it.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

namespace velanti::rtc {

struct Engine {
    GstElement* pipeline = nullptr; // owned
    GstElement* webrtc = nullptr;   // a reference of our own besides the pipeline's
    GObject* niceAgent = nullptr;   // a reference of our own; null if webrtcbin has none
    std::vector<std::string>
        localAddresses; // what ICE may gather from (VELANTI_RTC_LOCAL_ADDRESSES)
};

// Status kOk, or kEngineFailure (out left empty).
int MakeEngine(const std::vector<std::string>& localAddresses, Engine& out);
// Stops the pipeline (joining its threads) and drops every reference; `engine` is left empty.
void ReleaseEngine(Engine& engine);

} // namespace velanti::rtc
