// Base of everything a handle points at, and the registry of live handles. Every operation looks
// its handle up here, so a freed or foreign handle yields a status instead of a stray access.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace velanti::rtc {

enum class ObjectKind { Connection, Transceiver, DataChannel };

class Object {
public:
    explicit Object(ObjectKind kind) : kind_(kind) {}
    virtual ~Object() = default;
    ObjectKind Kind() const { return kind_; }

private:
    ObjectKind kind_;
};

class Registry {
public:
    void Add(const std::shared_ptr<Object>& object);
    // The live object behind a handle, or null when it is unknown or of another kind.
    template <typename T> std::shared_ptr<T> Find(void* handle, ObjectKind kind) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end() || it->second->Kind() != kind)
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }
    // Removes and returns the object (null when unknown or of another kind).
    std::shared_ptr<Object> Take(void* handle, ObjectKind kind);
    size_t size();

private:
    std::mutex mutex_;
    std::unordered_map<void*, std::shared_ptr<Object>> objects_;
};

} // namespace velanti::rtc
