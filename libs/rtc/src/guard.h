// Callback guard: makes "no callback for an object runs once its free returns" true, also when
// the free is called from inside one of that object's callbacks (which runs on the same thread
// and must not wait for itself).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velanti::rtc {

class CallbackGuard {
public:
    // Registers a callback about to run; false once the guard is closed.
    bool Enter();
    void Leave();
    // Refuses further callbacks and waits for those running on other threads to finish.
    void Close();
    bool IsClosed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    std::vector<std::thread::id> running_;
};

// Scope of one user callback. While any scope is open on a thread, that thread counts as a
// callback thread: frees called there defer the engine teardown to the library thread.
class CallbackScope {
public:
    explicit CallbackScope(CallbackGuard& guard);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    explicit operator bool() const { return entered_; }

    static bool InsideCallback();

private:
    CallbackGuard& guard_;
    bool entered_;
};

} // namespace velanti::rtc
