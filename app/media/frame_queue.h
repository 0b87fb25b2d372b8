// FrameQueue: a bounded first-in first-out queue of frames between a producer thread (the stream
// library's delivery thread, or an SDK event thread) and one worker.
//
// At most kCapacity entries: a push into a full queue drops the oldest entry. A producer never
// waits for the consumer: a push makes one allocation and one copy of the payload before it takes
// the lock, and the lock is held only to append or remove one entry. Payloads that leave the
// queue (popped, dropped or cleared) are freed outside the lock.
#pragma once

#include "pullway.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velanti::app {

struct QueuedFrame {
    int32_t raw = 0;        // 1: planar YUV 4:2:0 picture to convert; 0: encoded video, or audio
    StreamFrameInfo info{}; // full copy of the frame's descriptor; info.length payload bytes
    std::unique_ptr<uint8_t[]> payload;
};

class FrameQueue {
public:
    static constexpr size_t kCapacity = 30;

    FrameQueue() = default;
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Copies info.length bytes of payload with the descriptor (any thread). A frame without bytes
    // (null payload or length 0) or whose buffer cannot be allocated is dropped: returns false.
    bool Push(const void* payload, const StreamFrameInfo& info, int32_t raw);

    // Moves the oldest entry out (the consumer's thread). False when the queue is empty.
    bool Pop(QueuedFrame& out);

    // Removes and frees every entry.
    void Clear();

    size_t Size() const;

private:
    mutable std::mutex lock_;
    std::array<QueuedFrame, kCapacity> ring_; // entries live at head_ .. head_ + count_ - 1
    size_t head_ = 0;                         // guarded by lock_
    size_t count_ = 0;                        // guarded by lock_
};

// The names the rest of the program uses for the queue operations.
inline bool PushFrame(FrameQueue& queue, const void* payload, const StreamFrameInfo& info,
                      int32_t raw) {
    return queue.Push(payload, info, raw);
}
inline void ClearQueue(FrameQueue& queue) {
    queue.Clear();
}

} // namespace velanti::app
