#include "pane_mailbox.h"

#include <QMetaObject>
#include <QWidget>

#include <utility>

namespace framepaint::detail {

PaneMailbox::PaneMailbox(QWidget* pane) : pane_(pane) {}

uint64_t PaneMailbox::Attach() {
    std::lock_guard guard(lock_);
    owner_ = ++lastToken_;
    return owner_;
}

bool PaneMailbox::Present(uint64_t owner, Presentation presentation) {
    // The previous picture is released after the lock, so its memory is never freed under it.
    Presentation previous;
    {
        std::lock_guard guard(lock_);
        if (!pane_ || owner != owner_)
            return false;
        previous = std::exchange(shown_, std::move(presentation));
        ScheduleRepaintLocked();
    }
    return true;
}

void PaneMailbox::Withdraw(uint64_t owner) {
    Presentation previous;
    std::lock_guard guard(lock_);
    if (owner != owner_)
        return;
    owner_ = 0;
    previous = std::exchange(shown_, Presentation{});
    ScheduleRepaintLocked();
}

QRect PaneMailbox::ClientRect() const {
    std::lock_guard guard(lock_);
    return clientRect_;
}

QSize PaneMailbox::PictureSize() const {
    std::lock_guard guard(lock_);
    return shown_.picture.size();
}

void PaneMailbox::SetClientRect(const QRect& rect) {
    std::lock_guard guard(lock_);
    clientRect_ = rect;
}

Presentation PaneMailbox::Snapshot() const {
    std::lock_guard guard(lock_);
    return shown_;
}

void PaneMailbox::DetachPane() {
    Presentation previous;
    std::lock_guard guard(lock_);
    pane_ = nullptr;
    previous = std::exchange(shown_, Presentation{});
}

void PaneMailbox::ScheduleRepaintLocked() {
    if (!pane_ || repaintPending_)
        return;
    // Posting only queues an event, so it is safe from any thread and never waits. The pane
    // outlives the call (DetachPane takes this lock first), and Qt drops events still queued for
    // an object that is destroyed, so the functor never runs on a dead pane; the mailbox lives as
    // long as the pane that owns a reference to it.
    QWidget* pane = pane_;
    QMetaObject::invokeMethod(
        pane,
        [this, pane] {
            {
                std::lock_guard guard(lock_);
                repaintPending_ = false;
            }
            pane->update();
        },
        Qt::QueuedConnection);
    repaintPending_ = true;
}

} // namespace framepaint::detail
