#include "pane_registry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace framepaint::detail {

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<const void*, std::shared_ptr<PaneMailbox>> panes;
};

// Never destroyed: worker threads may still look panes up while static objects are torn down.
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

} // namespace

void RegisterPane(const void* handle, std::shared_ptr<PaneMailbox> mailbox) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    registry.panes[handle] = std::move(mailbox);
}

void UnregisterPane(const void* handle) {
    std::shared_ptr<PaneMailbox> removed;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    if (auto found = registry.panes.find(handle); found != registry.panes.end()) {
        removed = std::move(found->second);
        registry.panes.erase(found);
    }
}

std::shared_ptr<PaneMailbox> FindPane(const void* handle) {
    if (!handle)
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    auto found = registry.panes.find(handle);
    return found == registry.panes.end() ? nullptr : found->second;
}

} // namespace framepaint::detail
