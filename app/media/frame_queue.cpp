/*
 * Each operation keeps the ring as a window of count_ entries starting at head_ and wrapping
 * modulo kCapacity. Push copies the payload before locking, then appends, evicting the oldest
 * entry when full. Pop and Clear move entries out from head_. Every entry that leaves is moved
 * into a local that is destroyed after the lock_guard releases.
 */
#include "frame_queue.h"

#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace velanti::app {

bool FrameQueue::Push(const void* payload, const StreamFrameInfo& info, int32_t raw) {
    if (payload == nullptr || info.length == 0) {
        return false;
    }
    QueuedFrame entry;
    entry.raw = raw;
    entry.info = info;
    entry.payload.reset(new (std::nothrow) uint8_t[info.length]);
    if (!entry.payload) {
        return false;
    }
    std::memcpy(entry.payload.get(), payload, info.length);

    QueuedFrame dropped; // freed after the lock is released
    {
        std::lock_guard hold(lock_);
        // Example with head_ 5 and count_ 30: slot 5 moves into dropped, head_ becomes 6 and
        // count_ 29. The new entry then lands at (6 + 29) % 30 = 5, the slot just vacated.
        if (count_ == kCapacity) {
            dropped = std::move(ring_[head_]);
            head_ = (head_ + 1) % kCapacity;
            --count_;
        }
        ring_[(head_ + count_) % kCapacity] = std::move(entry);
        ++count_;
    }
    return true;
}

bool FrameQueue::Pop(QueuedFrame& out) {
    QueuedFrame previous = std::move(out); // whatever out held goes outside the lock
    std::lock_guard hold(lock_);
    if (count_ == 0) {
        return false;
    }
    out = std::move(ring_[head_]);
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return true;
}

void FrameQueue::Clear() {
    // Reserving before locking means push_back never allocates under the lock. Because removed is
    // declared before hold, it is destroyed after the unlock, so the payloads are freed outside
    // the lock.
    std::vector<QueuedFrame> removed;
    removed.reserve(kCapacity);
    std::lock_guard hold(lock_);
    while (count_ > 0) {
        removed.push_back(std::move(ring_[head_]));
        head_ = (head_ + 1) % kCapacity;
        --count_;
    }
}

size_t FrameQueue::Size() const {
    std::lock_guard hold(lock_);
    return count_;
}

} // namespace velanti::app
