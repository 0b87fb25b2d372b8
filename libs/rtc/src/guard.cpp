#include "guard.h"

#include <algorithm>

namespace velanti::rtc {

namespace {
thread_local int callbackDepth = 0;
}

bool CallbackGuard::enter() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    running_.push_back(std::this_thread::get_id());
    return true;
}

void CallbackGuard::leave() {
    std::lock_guard lock(mutex_);
    auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
    if (it != running_.end())
        running_.erase(it);
    idle_.notify_all();
}

void CallbackGuard::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
        return std::all_of(running_.begin(), running_.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

bool CallbackGuard::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

CallbackScope::CallbackScope(CallbackGuard& guard) : guard_(guard), entered_(guard.enter()) {
    if (entered_)
        ++callbackDepth;
}

CallbackScope::~CallbackScope() {
    if (entered_) {
        --callbackDepth;
        guard_.leave();
    }
}

bool CallbackScope::insideCallback() {
    return callbackDepth > 0;
}

} // namespace velanti::rtc
