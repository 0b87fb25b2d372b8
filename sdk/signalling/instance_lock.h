// InstanceLock: the guard of an instance's lock, which also releases the peers ended while it
// was held.
#pragma once

#include "runtime/device_instance.h"

namespace velanti {

// Holds the instance lock when the instance has one (an instance whose lock could not be
// allocated runs without it). The outermost holder, after letting go of the lock, raises the
// events that were raised while it was held (see locked_events.h), then releases the peers that
// were ended while it was held.
class InstanceLock {
public:
    explicit InstanceLock(DeviceInstance* instance);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    DeviceInstance* instance_;
};

// True when the calling thread holds the instance lock.
bool HoldsInstanceLock(const DeviceInstance* instance);

} // namespace velanti
