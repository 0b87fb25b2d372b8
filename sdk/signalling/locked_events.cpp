/*
 * Keeps events raised under the instance lock in the instance's queue and raises them once the
 * lock is let go. Each queued event holds a reference to its peer entry, so delivery can skip
 * events whose entry closed in the meantime. A thread-local chain of Delivery objects lets events
 * queued from inside a callback join the delivery already running for that instance, instead of
 * starting a nested one.
 */
#include "locked_events.h"

#include "device_events.h"
#include "instance_lock.h"
#include "peer_table.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"

#include <deque>
#include <new>
#include <utility>

namespace velanti {
namespace {

// The deliveries running on this thread, innermost first: an SDK call made from inside one of
// them adds its instance's new events to the one already delivering that instance. Per thread
// by nature: a delivery belongs to the thread that let go of the lock.
struct Delivery;
thread_local Delivery* tDeliveries = nullptr;

// Construction pushes onto this thread's chain and destruction pops it, so the chain follows the
// nesting of deliveries on the stack.
struct Delivery {
    Delivery(DeviceInstance* delivered, std::deque<QueuedEvent>& queue)
        : instance(delivered), waiting(&queue), outer(tDeliveries) {
        tDeliveries = this;
    }
    ~Delivery() { tDeliveries = outer; }
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    DeviceInstance* instance;
    // Points at the running loop's deque, which nested calls append to while the outer loop is
    // still reading it.
    std::deque<QueuedEvent>* waiting;
    Delivery* outer;
};

Delivery* RunningDelivery(const DeviceInstance* instance) {
    for (Delivery* d = tDeliveries; d != nullptr; d = d->outer) {
        if (d->instance == instance)
            return d;
    }
    return nullptr;
}

PeerEntryHold HoldEntry(DeviceInstance* instance, const char* peer) {
    PeerEntry* entry = FindPeerEntry(instance, peer);
    if (entry == nullptr)
        return PeerEntryHold(nullptr, nullptr);
    // The extra reference keeps the entry alive until the event is raised or dropped, and the hold
    // gives it back through ReleasePeerEntry. A peer with no entry gets an empty hold, and its
    // event is never skipped.
    entry->references.fetch_add(1, std::memory_order_relaxed);
    return PeerEntryHold(entry, &ReleasePeerEntry);
}

void Raise(DeviceInstance* instance, const QueuedEvent& e) {
    CallbackData(instance, e.hasPeer ? e.peer.c_str() : nullptr, e.eventType, e.info, e.flag,
                 e.hasData ? e.data.data() : nullptr, static_cast<int>(e.data.size()), e.frameFlags,
                 e.timestamp);
}

} // namespace

void QueueLockedEvent(DeviceInstance* instance, const char* peer, int eventType, uint32_t info,
                      int flag, const void* data, int size, int frameFlags, uint64_t timestamp) {
    try {
        QueuedEvent event;
        event.about = HoldEntry(instance, peer);
        event.hasPeer = peer != nullptr;
        if (peer != nullptr)
            event.peer = peer;
        event.eventType = eventType;
        event.info = info;
        event.flag = flag;
        // hasData records whether a pointer was given, while only a positive size copies bytes.
        event.hasData = data != nullptr;
        if (data != nullptr && size > 0) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            event.data.assign(bytes, bytes + size);
        }
        event.frameFlags = frameFlags;
        event.timestamp = timestamp;
        instance->lockedEvents.push_back(std::move(event));
    } catch (const std::bad_alloc&) {
        VELANTI_LOG_AS("CallbackData", "no memory to keep event %d: dropped\n", eventType);
    }
}

void DeliverLockedEvents(DeviceInstance* instance, std::vector<QueuedEvent> events) noexcept {
    if (events.empty())
        return;
    try {
        // Appending instead of delivering keeps the order: the new events run after the ones the
        // outer loop has not yet reached.
        if (Delivery* running = RunningDelivery(instance)) {
            for (QueuedEvent& e : events)
                running->waiting->push_back(std::move(e));
            return;
        }
        std::deque<QueuedEvent> waiting(std::make_move_iterator(events.begin()),
                                        std::make_move_iterator(events.end()));
        const Delivery delivery(instance, waiting);
        // Nested calls can append while this loop runs, so it drains until the deque is empty
        // rather than walking a fixed range.
        while (!waiting.empty()) {
            const QueuedEvent e = std::move(waiting.front());
            waiting.pop_front();
            // Checked at each event's turn, so an entry closed by an earlier callback in the same
            // batch drops its later events.
            if (e.about != nullptr && e.about->closed)
                continue;
            Raise(instance, e);
        }
    } catch (const std::bad_alloc&) {
        VELANTI_LOG_AS("CallbackData", "no memory to raise %zu queued events: dropped\n",
                       events.size());
    }
}

} // namespace velanti
