/*
 * Implements the recorder that stands in for the SDK's send functions. RecordVideo and RecordAudio
 * are the plain functions a FrameSender points at; each turns its arguments into a SentFrame and
 * appends it to the one SenderRecorder under its mutex. Add then wakes any thread blocked in
 * WaitFor, so a test can wait until a condition on the recorded list holds, and Snapshot hands
 * back a copy for checks made off the lock.
 */
#include "sender_recorder.h"

#include <algorithm>

namespace velanti::app::testing {
namespace {

SentFrame Make(bool video, void* handle, const void* data, int size, int keyFrame, int64_t ts) {
    SentFrame f;
    f.video = video;
    f.handle = handle;
    f.size = size;
    f.keyFrame = keyFrame;
    f.timestampMs = ts;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // At most 16 payload bytes are kept, enough to check the start of a frame.
    f.head.assign(bytes, bytes + std::min(size, 16));
    return f;
}

int RecordVideo(void* handle, const void* data, int size, int keyFrame, int64_t ts) {
    SenderRecorder::Instance().Add(Make(true, handle, data, size, keyFrame, ts));
    // A null handle is recorded but reported as a failure (-1), while any other handle succeeds
    // (0).
    return handle != nullptr ? 0 : -1;
}

int RecordAudio(void* handle, const void* data, int size, int64_t ts) {
    SenderRecorder::Instance().Add(Make(false, handle, data, size, 0, ts));
    return handle != nullptr ? 0 : -1;
}

} // namespace

SenderRecorder& SenderRecorder::Instance() {
    // A function-local static is created on first use, and C++ makes that creation safe when
    // several threads call it at once.
    static SenderRecorder recorder;
    return recorder;
}

velanti::app::FrameSender SenderRecorder::Sender() {
    return velanti::app::FrameSender{&RecordVideo, &RecordAudio};
}

void SenderRecorder::Reset() {
    std::lock_guard hold(lock_);
    frames_.clear();
}

std::vector<SentFrame> SenderRecorder::Snapshot() {
    std::lock_guard hold(lock_);
    return frames_;
}

bool SenderRecorder::WaitFor(const std::function<bool(const std::vector<SentFrame>&)>& condition,
                             std::chrono::milliseconds timeout) {
    std::unique_lock hold(lock_);
    // The predicate is checked under the lock before any wait and after each wake-up. The call
    // returns false only if the timeout passes with the condition still false.
    return changed_.wait_for(hold, timeout, [&] { return condition(frames_); });
}

void SenderRecorder::Add(SentFrame frame) {
    {
        std::lock_guard hold(lock_);
        frames_.push_back(std::move(frame));
    }
    // Notifying after the lock is released lets woken waiters take it straight away.
    changed_.notify_all();
}

// Counts the records of one kind, video or audio, sent to one handle; a null handle counts the
// sends to empty slots.
size_t CountSent(const std::vector<SentFrame>& frames, bool video, void* handle) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [&](const SentFrame& f) {
        return f.video == video && f.handle == handle;
    }));
}

} // namespace velanti::app::testing
