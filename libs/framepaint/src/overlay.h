// The overlay a renderer hands to its pane with each picture: a text on a translucent box, placed
// in picture pixels, and the font it was made with.
#ifndef FRAMEPAINT_OVERLAY_H
#define FRAMEPAINT_OVERLAY_H

#include "framepaint.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace framepaint::detail {

struct OverlayFont {
    QString face = QStringLiteral("Arial");
    int cellHeight = 36; // ascent + descent, in picture pixels
};

struct Overlay {
    QString text; // empty: nothing is drawn
    QColor textColor;
    QColor boxColor; // with the box's opacity as alpha
    QRect rect;      // in picture pixels
};

// Copies a font record; NULL or an empty face name gives the default font. Never fails.
OverlayFont ReadFont(const BlitFont* font);

// Copies an overlay record. Out-of-range values are clamped rather than refused: the overlay is
// decoration and never costs the picture. NULL gives an empty overlay.
Overlay ReadOverlay(const BlitOverlay* overlay);

// Builds the QFont for an overlay font once and reuses it while the font stays the same.
// Window thread only (fonts are resolved through the GUI font database).
class OverlayFontCache {
public:
    const QFont& Get(const OverlayFont& font);

private:
    OverlayFont key_;
    QFont font_;
    bool valid_ = false;
};

// Draws the overlay with the painter's transform mapping picture pixels to the pane.
void PaintOverlay(QPainter& painter, const Overlay& overlay, const QFont& font);

} // namespace framepaint::detail

#endif
