// Delivery of device events to the application's callback.
#pragma once

#include <cstdint>

namespace velanti {

struct DeviceInstance;

// Calls the instance's callback with its userData and the event values and returns the
// callback's result; 0 without calling anything when the instance or its callback is absent.
// A call during which the seconds clock advanced is reported as a diagnostic line. Runs on the
// caller's thread (the link thread, a core-library thread or an application thread in an export).
// A caller holding the instance lock never calls the application: the event is queued, raised
// on the same thread once it lets go of the lock, and 0 is returned (so an event whose result
// matters, a call request, is raised without the lock).
int CallbackData(DeviceInstance* device, const char* peerUuid, int eventType, uint32_t info,
                 int flag, const void* data, int size, int frameFlags, uint64_t timestamp);

// Shorthand for events that carry only a peer text.
inline int RaiseEvent(DeviceInstance* device, const char* peer, int eventType, uint32_t info = 0,
                      int flag = 0) {
    return CallbackData(device, peer, eventType, info, flag, nullptr, 0, 0, 0);
}

// The client link's state hook (link thread): delivers the event whose code equals the link
// state (1 to 5).
int LinkStateCallback(DeviceInstance* instance, int state);

// The client link's access-denied hook (link thread): DEVICE_EVENT_ACCESS_DENIED with info =
// the status of the refused upgrade (401), peer NULL.
int LinkAccessDenied(DeviceInstance* instance, int httpStatus);

// `info` of DEVICE_EVENT_ACCESS_DENIED: the upgrade was refused (401), or a login or call was
// (403).
inline constexpr uint32_t kAccessDeniedUpgrade = 401;
inline constexpr uint32_t kAccessDeniedRequest = 403;

} // namespace velanti
