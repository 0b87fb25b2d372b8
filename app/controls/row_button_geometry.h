// Where a device-list row's button goes inside the row's second cell, and which part of it
// takes clicks. Pure arithmetic on rectangles so the numbers are easy to reason about.
//
// All rectangles are QRect(x, y, width, height) in the list's viewport coordinates, with the
// right and bottom edges exclusive (QRect::contains agrees). A rectangle that would come out with
// no area is returned as an empty QRect(): QRect::contains() treats an inverted rectangle as if
// it were normalised, so an inverted hit rectangle would otherwise take clicks.
#pragma once

#include <QRect>

namespace velanti::app {

struct RowButtonMetrics {
    int buttonWidth = 80;  // clickable width
    int buttonHeight = 80; // clickable height; the row is this plus two margins
    int margin = 5;        // gap between the cell's left edge and the button
};

// The placed button is narrower than the column by this much and shorter than the clickable
// height by kPlacedHeightInset, starting kPlacedTopOffset below the clickable part.
constexpr int kPlacedWidthInset = 8;
constexpr int kPlacedTopOffset = 2;
constexpr int kPlacedHeightInset = 5;

// Top of the clickable part: centred vertically in the cell, rounding toward zero.
int RowButtonTop(const QRect& cell, const RowButtonMetrics& metrics);

// The part of the row that turns a left press into a call: starts one margin inside the cell,
// at most buttonWidth wide and never past one margin before the cell's right edge.
QRect RowButtonHitRect(const QRect& cell, const RowButtonMetrics& metrics);

// The rectangle the row's button is moved to: one margin in from the cell's left edge, as wide
// as the column minus kPlacedWidthInset (so usually wider than the clickable part).
QRect RowButtonPlacedRect(const QRect& cell, const RowButtonMetrics& metrics);

} // namespace velanti::app
