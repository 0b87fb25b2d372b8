#include "object.h"

namespace velanti::rtc {

void Registry::Add(const std::shared_ptr<Object>& object) {
    std::lock_guard lock(mutex_);
    objects_[object.get()] = object;
}

std::shared_ptr<Object> Registry::Take(void* handle, ObjectKind kind) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(handle);
    if (it == objects_.end() || it->second->Kind() != kind)
        return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
}

size_t Registry::size() {
    std::lock_guard lock(mutex_);
    return objects_.size();
}

} // namespace velanti::rtc
