// The log pane: a read-only text box that keeps the newest kLogPaneLines lines. Older lines are
// dropped from the top as new ones arrive, so a long session neither grows the window's memory
// nor slows its text layout.
#pragma once

class QTextEdit;

namespace velanti::app {

inline constexpr int kLogPaneLines = 5000;

// Read-only, no undo history, a vertical scroll bar when needed, and the line bound.
void ConfigureLogPane(QTextEdit* pane);

} // namespace velanti::app
