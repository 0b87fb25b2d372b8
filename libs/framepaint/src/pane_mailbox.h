// The one place where renderers (on worker threads) and their pane (on the window thread) meet.
#ifndef FRAMEPAINT_PANE_MAILBOX_H
#define FRAMEPAINT_PANE_MAILBOX_H

#include "overlay.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <mutex>
#include <optional>

class QWidget;

namespace framepaint::detail {

// What the pane shows: a picture shared with the renderer that converted it (QImage's shared
// data is reference counted, so handing it over copies no pixels), the part of it to show, the
// overlay and where to put it all.
struct Presentation {
    QImage picture; // null: the pane shows its background
    QRect source;
    Overlay overlay;
    OverlayFont font;
    std::optional<QRect> target; // none: the whole pane
};

// Owned jointly (shared_ptr) by the pane and every renderer attached to it, so either side may go
// first. One mutex guards everything; it is held only to copy or swap a few handles, never while
// converting or painting, so a worker never waits for a paint and the window thread never waits
// for a conversion.
class PaneMailbox {
public:
    explicit PaneMailbox(QWidget* pane);

    // --- any thread ---

    // Makes a new renderer the pane's only source and returns its token. The picture of the
    // renderer it replaces stays on screen until the new one presents.
    uint64_t Attach();
    // Hands a picture to the pane and asks the window thread for a repaint (a queued call; at
    // most one is outstanding). False when the pane is gone or another renderer replaced this one.
    bool Present(uint64_t owner, Presentation presentation);
    // The renderer is going away: when it is still the pane's source, the pane shows its
    // background again. Once this returns the pane holds nothing the renderer owns.
    void Withdraw(uint64_t owner);
    // The pane's client rectangle as the window thread last recorded it.
    QRect ClientRect() const;
    QSize PictureSize() const;

    // --- window thread ---

    void SetClientRect(const QRect& rect);
    // A copy of what to paint (shares the picture, copies no pixels).
    Presentation Snapshot() const;
    // The pane is being destroyed: no repaint is asked for afterwards and renderers fail politely.
    void DetachPane();

private:
    void ScheduleRepaintLocked();

    mutable std::mutex lock_;
    QWidget* pane_;
    uint64_t owner_ = 0;
    uint64_t lastToken_ = 0;
    bool repaintPending_ = false;
    QRect clientRect_;
    Presentation shown_;
};

} // namespace framepaint::detail

#endif
