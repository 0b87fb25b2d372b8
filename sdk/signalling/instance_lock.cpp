#include "instance_lock.h"

#include "locked_events.h"
#include "peer_table.h"

#include <utility>
#include <vector>

namespace velanti {

InstanceLock::InstanceLock(DeviceInstance* instance)
    : instance_(instance != nullptr && instance->lock != nullptr ? instance : nullptr) {
    if (instance_ == nullptr)
        return;
    instance_->lock->lock();
    if (instance_->lockDepth++ == 0)
        instance_->lockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

InstanceLock::~InstanceLock() {
    if (instance_ == nullptr)
        return;
    PeerEntry* ended = nullptr;
    std::vector<QueuedEvent> events;
    if (--instance_->lockDepth == 0) {
        ended = std::exchange(instance_->lockedDisposals, nullptr);
        events.swap(instance_->lockedEvents);
        instance_->lockOwner.store(std::thread::id{}, std::memory_order_relaxed);
    }
    instance_->lock->unlock();
    // The events raised under the lock, now that it is free: a callback that takes its time
    // holds up nobody else who needs the instance. Before the disposals below, as when the
    // events were raised: an entry a sweep removed is still open while its events run.
    DeliverLockedEvents(instance_, std::move(events));
    // Outside the lock: releasing a connection waits for its callbacks in flight, and those may
    // have been waiting for the lock all along.
    while (ended != nullptr) {
        PeerEntry* next = ended->next;
        ended->next = nullptr;
        DisposePeerEntry(ended);
        ended = next;
    }
}

bool HoldsInstanceLock(const DeviceInstance* instance) {
    return instance != nullptr && instance->lock != nullptr &&
           instance->lockOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

} // namespace velanti
