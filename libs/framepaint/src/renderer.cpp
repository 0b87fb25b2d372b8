#include "renderer.h"

#include "pane_mailbox.h"
#include "pane_registry.h"
#include "yuyv_to_rgb.h"

#include <optional>
#include <utility>

namespace framepaint::detail {

namespace {

// Larger than any video the program meets; keeps byte counts far inside int and size_t.
constexpr int kMaxSide = 16384;

// A sub-rectangle of the picture (right, bottom exclusive), or nullopt when it is not one.
std::optional<QRect> ReadSource(const BlitRect* source, QSize size) {
    if (!source)
        return QRect(QPoint(0, 0), size);
    if (source->left < 0 || source->top < 0 || source->right > size.width() ||
        source->bottom > size.height() || source->right <= source->left ||
        source->bottom <= source->top)
        return std::nullopt;
    return QRect(source->left, source->top, source->right - source->left,
                 source->bottom - source->top);
}

// A non-empty rectangle in pane coordinates; it may reach past the pane (the paint clips it).
std::optional<QRect> ReadTarget(const BlitRect& target) {
    constexpr int32_t kLimit = 1 << 20;
    if (target.left < -kLimit || target.top < -kLimit || target.right > kLimit ||
        target.bottom > kLimit || target.right <= target.left || target.bottom <= target.top)
        return std::nullopt;
    return QRect(target.left, target.top, target.right - target.left, target.bottom - target.top);
}

} // namespace

bool Renderer::AcceptsSize(int width, int height) {
    // Two pixels share their chroma, so a row holds whole pairs.
    return width >= 2 && height >= 1 && width <= kMaxSide && height <= kMaxSide && width % 2 == 0;
}

std::unique_ptr<Renderer> Renderer::Create(const void* window, int width, int height,
                                           const BlitFont* font) {
    if (!AcceptsSize(width, height))
        return nullptr;
    std::shared_ptr<PaneMailbox> mailbox = FindPane(window);
    if (!mailbox)
        return nullptr;
    return std::unique_ptr<Renderer>(
        new Renderer(window, std::move(mailbox), QSize(width, height), font));
}

Renderer::Renderer(const void* window, std::shared_ptr<PaneMailbox> mailbox, QSize size,
                   const BlitFont* font)
    : window_(window), mailbox_(std::move(mailbox)), token_(mailbox_->Attach()), size_(size),
      font_(ReadFont(font)), pool_(size) {}

Renderer::~Renderer() {
    try {
        mailbox_->Withdraw(token_);
    } catch (...) {
        // Only queuing the pane's repaint can fail (out of memory); the picture is withdrawn
        // before that, so the pane shows its background at its next paint all the same.
    }
}

int Renderer::Update(int plane, const uint8_t* picture, int width, int height,
                     const BlitRect* source, const BlitOverlay* overlay) {
    // One packed plane only.
    if (plane != 0 || !picture || width != size_.width() || height != size_.height())
        return -1;
    const std::optional<QRect> shown = ReadSource(source, size_);
    if (!shown)
        return -1;
    QImage* target = pool_.Writable();
    if (!target)
        return -1;
    YuyvToRgb32(picture, width, height, target->bits(), target->bytesPerLine());
    current_ = target;
    source_ = *shown;
    overlay_ = ReadOverlay(overlay);
    return 0;
}

int Renderer::Render(const void* window, const BlitRect* target) {
    if (window != window_ || !current_ || current_->isNull())
        return -1;
    Presentation presentation{*current_, source_, overlay_, font_, std::nullopt};
    if (target) {
        presentation.target = ReadTarget(*target);
        if (!presentation.target)
            return -1;
    }
    return mailbox_->Present(token_, std::move(presentation)) ? 0 : -1;
}

} // namespace framepaint::detail
