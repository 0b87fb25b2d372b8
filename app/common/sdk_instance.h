// The five SDK instances the main window creates. Each has one handle slot in the media pipeline
// (every local frame goes to each handle present, in this order) and one event context, so an
// event handler knows which instance raised an event.
#pragma once

namespace velanti::app {

enum class SdkHandle : int {
    Platform = 0,   // the window's own device on the platform (answers calls)
    Caller = 1,     // an outgoing platform call from a device-list row
    LanService = 2, // the LAN service of direct mode
    LanClient = 3,  // a direct-mode call to another service
    Whip = 4,       // the WHIP publisher
};
inline constexpr int kSdkHandleCount = 5;

} // namespace velanti::app
