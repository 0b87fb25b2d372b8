// WHIP publishing: an instance without a link whose pseudo-peer's offer goes to the application.
#pragma once

namespace velanti {

struct DeviceInstance;

inline constexpr const char* kWhipPeer = "whip";

// Builds the named peer's PUBLISHER role and asks for its offer. 0 or the core library's
// status; -1 missing instance or empty name; -100 no entry has the name.
int StartWhipOffer(DeviceInstance* instance, const char* peer);

} // namespace velanti
