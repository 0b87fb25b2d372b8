/*
 * Derives two rectangles from a row's second cell and the button metrics: the one that takes
 * clicks and the one the button is placed in. Both start one margin in and share a vertically
 * centred top, and each comes out empty when its edges meet or cross.
 */
#include "row_button_geometry.h"

#include <algorithm>

namespace velanti::app {

namespace {

QRect FromEdges(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) {
        return {};
    }
    return {left, top, right - left, bottom - top};
}

} // namespace

int RowButtonTop(const QRect& cell, const RowButtonMetrics& metrics) {
    // Example: a 90-pixel row and an 80-pixel button give a top 5 pixels below the cell's.
    return cell.y() + (cell.height() - metrics.buttonHeight) / 2;
}

QRect RowButtonHitRect(const QRect& cell, const RowButtonMetrics& metrics) {
    const int left = cell.x() + metrics.margin;
    const int top = RowButtonTop(cell, metrics);
    const int cellRight = cell.x() + cell.width();
    const int right = std::min(cellRight - metrics.margin, left + metrics.buttonWidth);
    return FromEdges(left, top, right, top + metrics.buttonHeight);
}

QRect RowButtonPlacedRect(const QRect& cell, const RowButtonMetrics& metrics) {
    const int left = cell.x() + metrics.margin;
    const int top = RowButtonTop(cell, metrics) + kPlacedTopOffset;
    return FromEdges(left, top, left + cell.width() - kPlacedWidthInset,
                     top + metrics.buttonHeight - kPlacedHeightInset);
}

} // namespace velanti::app
