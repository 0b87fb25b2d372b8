// The panes that exist, by the window handle the C functions receive. Looking a handle up here
// before using it turns a wrong or stale handle into an error instead of a crash.
#ifndef FRAMEPAINT_PANE_REGISTRY_H
#define FRAMEPAINT_PANE_REGISTRY_H

#include <memory>

namespace framepaint::detail {

class PaneMailbox;

// Thread-safe. A pane adds itself when constructed and removes itself when destroyed.
void RegisterPane(const void* handle, std::shared_ptr<PaneMailbox> mailbox);
void UnregisterPane(const void* handle);
// The mailbox of a live pane, or null when handle is not one.
std::shared_ptr<PaneMailbox> FindPane(const void* handle);

} // namespace framepaint::detail

#endif
