// Which controls each mode of the main window shows, and the captions that change with it.
#pragma once

namespace velanti::app {

enum ConnectionMode : int {
    kModeP2p = 0,
    kModeDirect = 1,
    kModeWhip = 2,
};

// Source kinds of the source combo: capture devices or a network stream.
enum SourceKind : int {
    kSourceCapture = 0,
    kSourceNetwork = 1,
};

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
