// Spacing of key-frame requests. A receiver's picture-loss reports, the moment a connection comes
// up and delta frames dropped while the sender waits for a key frame all ask for one; an encoder
// that obeyed each of them would send little but key frames. At most one request leaves per gap;
// one asked for inside the gap is not lost but leaves when the gap ends, covering every other
// request made in between.
#pragma once

#include <chrono>
#include <mutex>

namespace velanti::rtc {

class KeyFrameLimiter {
public:
    using Clock = std::chrono::steady_clock;

    enum class Action {
        SendNow,   // no request within the gap: deliver it at once
        SendLater, // deliver it after `delay`, when the gap ends
        Covered    // a request already waits for the end of the gap
    };
    struct Decision {
        Action action;
        std::chrono::milliseconds delay{0};
    };

    explicit KeyFrameLimiter(std::chrono::milliseconds gap) : gap_(gap) {}

    // Any thread. A SendNow counts as delivered at `now`.
    Decision Ask(Clock::time_point now);
    // The request that waited for the end of the gap leaves now.
    void DeliveredLater(Clock::time_point now);

private:
    std::mutex mutex_;
    const std::chrono::milliseconds gap_;
    bool sentBefore_ = false;
    Clock::time_point lastSent_{};
    bool waiting_ = false;
};

} // namespace velanti::rtc
