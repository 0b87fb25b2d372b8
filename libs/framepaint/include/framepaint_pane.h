/** @file
 * framepaint::PaneWidget: the widget a framepaint renderer draws into.
 *
 * The desktop program derives its video panes from it and passes pane->Handle() as the window of
 * the Blit_* calls (framepaint.h). The pane paints, on its own (window) thread:
 *   - black when no renderer is attached, before the attached renderer has presented a picture,
 *     and after that renderer was released;
 *   - otherwise the last picture presented, scaled without smoothing into the rectangle given to
 *     Blit_Render (default: the whole pane; the rest of the pane black), with the overlay text on
 *     its translucent box placed and scaled like the picture.
 *
 * Lifetime: release every renderer attached to a pane before destroying the pane. A renderer whose
 * pane was destroyed first does not crash: Blit_Render and Blit_GetClientRect then return -1 and
 * Blit_Release still frees it.
 */
#ifndef VELANTI_FRAMEPAINT_PANE_H
#define VELANTI_FRAMEPAINT_PANE_H

#include "framepaint.h"

#include <QSize>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

namespace framepaint {

namespace detail {
class PaneMailbox;
class OverlayFontCache;
} // namespace detail

/**
 * The widget a framepaint renderer draws into (see framepaint_pane.h). Made, shown and destroyed
 * on the window thread like every QWidget; the members below say which may run elsewhere.
 */
class FRAMEPAINT_API PaneWidget : public QWidget {
    Q_OBJECT

public:
    /**
     * Makes a pane showing black and registers it, so its Handle() is accepted from now on.
     * @param parent the parent widget, or nullptr
     */
    explicit PaneWidget(QWidget* parent = nullptr);
    /** Unregisters the pane: Blit_Render of a renderer still attached returns -1 from now on. */
    ~PaneWidget() override;

    /**
     * The window handle the Blit_* functions take for this pane. Any thread.
     * @return the handle; valid as long as the pane lives
     */
    void* Handle() { return static_cast<void*>(this); }

    /**
     * How many paints drew a picture (not the background). Any thread.
     * @return the count since the pane was made
     */
    uint64_t PaintedPictures() const { return paintedPictures_.load(std::memory_order_relaxed); }

    /**
     * Size in pixels of the picture the pane shows. Any thread.
     * @return the picture's size; empty while the pane shows its background
     */
    QSize PictureSize() const;

protected:
    /**
     * Paints the latest picture presented, scaled into its target, with its overlay; or black.
     * @param event Qt's paint event
     */
    void paintEvent(QPaintEvent* event) override;
    /**
     * Records the new client rectangle for Blit_GetClientRect.
     * @param event Qt's resize event
     */
    void resizeEvent(QResizeEvent* event) override;
    /**
     * Records the client rectangle for Blit_GetClientRect.
     * @param event Qt's show event
     */
    void showEvent(QShowEvent* event) override;

private:
    void RecordClientRect();

    std::shared_ptr<detail::PaneMailbox> mailbox_;
    std::unique_ptr<detail::OverlayFontCache> fonts_;
    std::atomic<uint64_t> paintedPictures_{0};
};

} // namespace framepaint

#endif
