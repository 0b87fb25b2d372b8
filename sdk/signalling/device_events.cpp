/*
 * Delivers device events to the application's callback, queueing them through the locked-event
 * path while the raising thread holds the instance lock. The link's state and access-denied hooks
 * send their events the same way.
 */
#include "device_events.h"

#include "instance_lock.h"
#include "locked_events.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"
#include "runtime/monotonic_clock.h"
#include "velanti_open.h"

namespace velanti {

int CallbackData(DeviceInstance* device, const char* peerUuid, int eventType, uint32_t info,
                 int flag, const void* data, int size, int frameFlags, uint64_t timestamp) {
    if (device == nullptr)
        return 0;
    // The pointer is read once, so the null check and the call use the same value.
    DeviceEventCallback callback = device->callback;
    if (callback == nullptr)
        return 0;
    if (HoldsInstanceLock(device)) {
        QueueLockedEvent(device, peerUuid, eventType, info, flag, data, size, frameFlags,
                         timestamp);
        return 0;
    }
    const int64_t start = MonotonicSeconds();
    const int result = callback(device->userData, peerUuid, eventType, info, flag, data, size,
                                frameFlags, timestamp);
    const int64_t end = MonotonicSeconds();
    // Only whole seconds are counted: a difference of 1 can mean a short call that crossed a
    // second boundary.
    if (end - start > 0) {
        VELANTI_LOG_AS("CallbackData", "dataType:%d  time: %llu   ret:%d\n", eventType,
                       static_cast<unsigned long long>(end - start), result);
    }
    return result;
}

int LinkStateCallback(DeviceInstance* instance, int state) {
    // The callback's result is ignored, and the hook always reports 0.
    CallbackData(instance, nullptr, state, 0, 0, nullptr, 0, 0, 0);
    return 0;
}

int LinkAccessDenied(DeviceInstance* instance, int httpStatus) {
    CallbackData(instance, nullptr, DEVICE_EVENT_ACCESS_DENIED, static_cast<uint32_t>(httpStatus),
                 0, nullptr, 0, 0, 0);
    return 0;
}

} // namespace velanti
