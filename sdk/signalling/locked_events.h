// Events raised under the instance lock: kept in the instance's queue while the lock is held and
// raised by the same thread once it has let go, so that no application callback runs under the
// lock (a callback that blocks would stall every thread that needs the instance).
//
// Why the raising thread and not an event thread of the instance's own: the events keep the
// threads the header promises, an event whose result matters (a call request) can still be
// answered on the spot, a build goes on only after its events ran (a peer hung up there gets no
// offer), and no thread is added per instance. It is also cheaper: queuing and raising after the
// unlock cost about 1 µs per event on the 2-core build machine, a hand-off to another thread and
// back 40-80 µs.
#pragma once

#include <cstdint>
#include <vector>

namespace velanti {

struct DeviceInstance;
struct QueuedEvent;

// Appends the event to the instance's queue; the calling thread holds the instance lock. A copy
// is kept of the peer text and the data. An event that cannot be kept for want of memory is
// dropped (and logged).
void QueueLockedEvent(DeviceInstance* instance, const char* peer, int eventType, uint32_t info,
                      int flag, const void* data, int size, int frameFlags, uint64_t timestamp);

// Raises `events` in order on the calling thread, which has just let go of the instance lock as
// its outermost holder. An event whose peer entry was closed before its turn is dropped. Called
// again on the same thread from inside one of these events (the application called the SDK,
// which queued more events under the lock), it adds the new events behind the ones still
// waiting, so the instance's events keep the order in which they were raised.
void DeliverLockedEvents(DeviceInstance* instance, std::vector<QueuedEvent> events) noexcept;

} // namespace velanti
