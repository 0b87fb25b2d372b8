// C entry points. No exception leaves them: every failure becomes the documented -1.
#include "framepaint.h"

#include "pane_mailbox.h"
#include "pane_registry.h"
#include "renderer.h"

#include <cstring>
#include <memory>
#include <utility>

struct BlitRenderer {
    std::unique_ptr<framepaint::detail::Renderer> renderer;
};

namespace {

bool IsYuy2(const char* fourcc) {
    return fourcc && std::strncmp(fourcc, "YUY2", 5) == 0;
}

} // namespace

extern "C" {

FRAMEPAINT_API int Blit_Initial(BlitRenderer** renderer, void* window, int width, int height,
                                int flags, int buffers, const char* fourcc,
                                const BlitFont* font) FRAMEPAINT_NOEXCEPT {
    if (!renderer)
        return -1;
    *renderer = nullptr;
    if (!IsYuy2(fourcc))
        return -1;
    try {
        auto made = framepaint::detail::Renderer::Create(window, width, height, font);
        if (!made)
            return -1;
        *renderer = new BlitRenderer{std::move(made)};
        return 0;
    } catch (...) {
        return -1;
    }
}

FRAMEPAINT_API int Blit_UpdateData(BlitRenderer* renderer, int plane, const uint8_t* picture,
                                   int width, int height, const BlitRect* source, int flags,
                                   int layers, const BlitOverlay* overlay) FRAMEPAINT_NOEXCEPT {
    if (!renderer)
        return -1;
    try {
        return renderer->renderer->Update(plane, picture, width, height, source, overlay);
    } catch (...) {
        return -1;
    }
}

FRAMEPAINT_API int Blit_Render(BlitRenderer* renderer, void* window, int present,
                               const BlitRect* target, int r0, int r1) FRAMEPAINT_NOEXCEPT {
    if (!renderer)
        return -1;
    try {
        return renderer->renderer->Render(window, target);
    } catch (...) {
        return -1;
    }
}

FRAMEPAINT_API void Blit_Release(BlitRenderer** renderer) FRAMEPAINT_NOEXCEPT {
    if (!renderer || !*renderer)
        return;
    delete std::exchange(*renderer, nullptr);
}

FRAMEPAINT_API int Blit_GetClientRect(void* window, BlitRect* rect) FRAMEPAINT_NOEXCEPT {
    if (!rect)
        return -1;
    try {
        const auto mailbox = framepaint::detail::FindPane(window);
        if (!mailbox)
            return -1;
        const QRect client = mailbox->ClientRect();
        rect->left = client.left();
        rect->top = client.top();
        rect->right = client.left() + client.width();
        rect->bottom = client.top() + client.height();
        return 0;
    } catch (...) {
        return -1;
    }
}

} // extern "C"
