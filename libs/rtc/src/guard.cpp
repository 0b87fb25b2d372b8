#include "guard.h"

#include <algorithm>

namespace velanti::rtc {

namespace {
thread_local int callbackDepth = 0;
}

bool CallbackGuard::Enter() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    running_.push_back(std::this_thread::get_id());
    return true;
}

void CallbackGuard::Leave() {
    std::lock_guard lock(mutex_);
    auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
    if (it != running_.end())
        running_.erase(it);
    idle_.notify_all();
}

void CallbackGuard::Close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
        return std::all_of(running_.begin(), running_.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

bool CallbackGuard::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

CallbackScope::CallbackScope(CallbackGuard& guard) : guard_(guard), entered_(guard.Enter()) {
    if (entered_)
        ++callbackDepth;
}

CallbackScope::~CallbackScope() {
    if (entered_) {
        --callbackDepth;
        guard_.Leave();
    }
}

bool CallbackScope::InsideCallback() {
    return callbackDepth > 0;
}

} // namespace velanti::rtc
