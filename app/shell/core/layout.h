// The main window's layout: every control's rectangle computed from the client rectangle.
// Pure arithmetic, so the numbers can be checked without a window.
#pragma once

#include <vector>

namespace velanti::app {

// left, top, right, bottom (right and bottom exclusive), as the window lays controls out.
struct LayoutRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const LayoutRect&) const = default;
};

// The two video panes have no control identifier of their own.
inline constexpr int kRemotePane = -1;
inline constexpr int kLocalPane = -2;

struct PlacedControl {
    int id; // a ControlId, or kRemotePane / kLocalPane
    LayoutRect rect;
};

// Places the controls for the client rectangle `client`, in the order they are moved. Edits,
// labels and buttons that share a place in the settings column (one per mode) each get an entry.
// An empty client rectangle yields nothing.
std::vector<PlacedControl> ComputeMainLayout(const LayoutRect& client);

// Convenience for tests and the window: the rectangle of one id in a computed layout, or an
// all-zero rectangle when it is not there.
LayoutRect FindPlaced(const std::vector<PlacedControl>& placed, int id);

} // namespace velanti::app
