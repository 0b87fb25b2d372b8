// One renderer: converts the pictures of one size into RGB and presents them in its pane.
#ifndef FRAMEPAINT_RENDERER_H
#define FRAMEPAINT_RENDERER_H

#include "framepaint.h"
#include "overlay.h"
#include "picture_pool.h"

#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>

namespace framepaint::detail {

class PaneMailbox;

// Used by one thread at a time (any thread). Holds its pane's mailbox, never the pane itself, so
// it stays safe to use and to destroy whatever has become of the pane.
class Renderer {
public:
    // Null when window is not a live pane or the size is not one the renderer takes.
    static std::unique_ptr<Renderer> Create(const void* window, int width, int height,
                                            const BlitFont* font);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Converts a picture into a free back picture and keeps the overlay. 0, or -1 when refused.
    int Update(int plane, const uint8_t* picture, int width, int height, const BlitRect* source,
               const BlitOverlay* overlay);
    // Hands the last converted picture to the pane. 0, or -1 when refused.
    int Render(const void* window, const BlitRect* target);

    static bool AcceptsSize(int width, int height);

private:
    Renderer(const void* window, std::shared_ptr<PaneMailbox> mailbox, QSize size,
             const BlitFont* font);

    const void* window_;
    std::shared_ptr<PaneMailbox> mailbox_;
    uint64_t token_;
    QSize size_;
    OverlayFont font_;
    PicturePool pool_;
    QImage* current_ = nullptr; // last converted picture, in pool_
    QRect source_;
    Overlay overlay_;
};

} // namespace framepaint::detail

#endif
