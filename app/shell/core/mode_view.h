// Which controls each mode of the main window shows, and the captions that change with it.
#pragma once

namespace velanti::app {

// The window's connection modes, the tabs of the mode control.
inline constexpr int kModeP2p = 0;
inline constexpr int kModeDirect = 1;
inline constexpr int kModeWhip = 2;

// Source kinds of the source combo: capture devices or a network stream.
inline constexpr int kSourceCapture = 0;
inline constexpr int kSourceNetwork = 1;

// Whether control `id` is visible in `mode` with the source combo at `sourceKind`.
// Controls outside the mode table (for example the video panes) are always visible.
bool IsVisibleInMode(int id, int mode, int sourceKind);

// Captions of the two mode-dependent labels (UTF-8); row 2 has none in WHIP mode (hidden).
const char* FirstRowLabel(int mode);
const char* SecondRowLabel(int mode);

// Every control whose visibility the mode or the source kind decides.
extern const int kModeControlledIds[];
extern const int kModeControlledCount;

} // namespace velanti::app
