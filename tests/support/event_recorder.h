// Records device events delivered to a DeviceEventCallback, with a wait for a given event.
#pragma once

#include <velanti_open.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velanti::testing {

struct RecordedEvent {
    std::string peer; // "<null>" when the SDK passed NULL
    int type = 0;
    uint32_t info = 0;
    int flag = 0;
    std::string data;
    int frameFlags = 0;
    uint64_t timestamp = 0;
};

class EventRecorder {
public:
    using Hook = std::function<void(const RecordedEvent&)>;

    // Result returned for DEVICE_EVENT_CALL_REQUEST.
    std::atomic<int> callRequestResult{1};

    // Installs a hook run inside the callback, after recording (null removes it). Events arrive
    // on the SDK's and the core library's threads while the test thread installs it.
    void SetOnEvent(Hook hook) {
        std::lock_guard lock(mutex_);
        onEvent_ = std::move(hook);
    }

    static int Callback(void* userData, const char* peer, int type, uint32_t info, int flag,
                        const void* data, int size, int frameFlags, uint64_t timestamp) {
        auto* self = static_cast<EventRecorder*>(userData);
        RecordedEvent event{
            peer != nullptr ? peer : "<null>",
            type,
            info,
            flag,
            data != nullptr ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                            : std::string(),
            frameFlags,
            timestamp};
        Hook hook;
        {
            std::lock_guard lock(self->mutex_);
            self->events_.push_back(event);
            hook = self->onEvent_;
        }
        self->changed_.notify_all();
        // Outside the lock: the hook may call the SDK, which may raise further events.
        if (hook)
            hook(event);
        return type == DEVICE_EVENT_CALL_REQUEST ? self->callRequestResult.load() : 0;
    }

    std::vector<RecordedEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<int> Types() const {
        std::lock_guard lock(mutex_);
        std::vector<int> types;
        for (const auto& e : events_)
            types.push_back(e.type);
        return types;
    }
    int Count(int type) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& e : events_)
            n += e.type == type ? 1 : 0;
        return n;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // Waits until `count` events of `type` were recorded.
    bool WaitFor(int type, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            int n = 0;
            for (const auto& e : events_)
                n += e.type == type ? 1 : 0;
            return n >= count;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
    Hook onEvent_;
};

} // namespace velanti::testing
