#include "overlay.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cstddef>

namespace framepaint::detail {

namespace {

// Far beyond any picture, small enough that rectangle arithmetic cannot overflow.
constexpr int32_t kCoordinateLimit = 1 << 20;
constexpr int kMaxCellHeight = 1024;
constexpr int kDefaultCellHeight = 36;

QString ReadUtf16(const uint16_t* text, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && text[length] != 0)
        ++length;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                              static_cast<qsizetype>(length));
}

// Colours arrive as 0xBBGGRR.
QColor ReadColor(uint32_t value, int alpha = 255) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF), alpha);
}

int32_t ClampCoordinate(int32_t value) {
    return std::clamp(value, -kCoordinateLimit, kCoordinateLimit);
}

// Right and bottom are exclusive; an empty or inverted rectangle gives a null QRect.
QRect ReadRect(const BlitRect& rect) {
    const int32_t left = ClampCoordinate(rect.left);
    const int32_t top = ClampCoordinate(rect.top);
    const int32_t right = ClampCoordinate(rect.right);
    const int32_t bottom = ClampCoordinate(rect.bottom);
    if (right <= left || bottom <= top)
        return {};
    return QRect(left, top, right - left, bottom - top);
}

} // namespace

OverlayFont ReadFont(const BlitFont* font) {
    OverlayFont result;
    if (!font)
        return result;
    const QString face = ReadUtf16(font->faceName, std::size(font->faceName));
    if (!face.isEmpty())
        result.face = face;
    result.cellHeight =
        font->height > 0 ? std::min<int>(font->height, kMaxCellHeight) : kDefaultCellHeight;
    return result;
}

Overlay ReadOverlay(const BlitOverlay* overlay) {
    Overlay result;
    if (!overlay)
        return result;
    result.text = ReadUtf16(overlay->text, std::size(overlay->text));
    const int alpha = static_cast<int>(std::min<uint32_t>(overlay->alpha, 255));
    result.textColor = ReadColor(overlay->textColor);
    result.boxColor = ReadColor(overlay->backColor, alpha);
    result.rect = ReadRect(overlay->textRect);
    return result;
}

const QFont& OverlayFontCache::Get(const OverlayFont& font) {
    if (valid_ && key_.face == font.face && key_.cellHeight == font.cellHeight)
        return font_;
    // The record gives the character cell (ascent + descent); Qt sizes fonts by their em, so
    // measure the face once at a large size and scale.
    constexpr int kProbeSize = 100;
    QFont probe(font.face);
    probe.setPixelSize(kProbeSize);
    const qreal probeHeight = QFontMetricsF(probe).height();
    const qreal pixelSize =
        probeHeight > 0 ? font.cellHeight * kProbeSize / probeHeight : font.cellHeight;
    font_ = probe;
    font_.setPixelSize(std::max(1, qRound(pixelSize)));
    key_ = font;
    valid_ = true;
    return font_;
}

void PaintOverlay(QPainter& painter, const Overlay& overlay, const QFont& font) {
    if (overlay.text.isEmpty() || overlay.rect.isEmpty())
        return;
    painter.fillRect(overlay.rect, overlay.boxColor);
    painter.setFont(font);
    painter.setPen(overlay.textColor);
    // The box can be lower than the cell (30 picture pixels for 36-pixel text at 720p): centre the
    // line on the box and let it overhang rather than clip the glyphs.
    painter.drawText(overlay.rect,
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip,
                     overlay.text);
}

} // namespace framepaint::detail
