// Diagnostic lines of the desktop program, for whoever runs it from a terminal.
//
// They are written only when the environment variable VELANTI_LOG is set (to anything but "" or
// "0"): standard output may be a pipe nobody reads, and a writer blocked on it must never be an
// SDK, media or HTTP thread. Frames and audio packets are never reported one by one.
#pragma once

#include <string_view>

namespace velanti::app {

// Whether VELANTI_LOG asks for diagnostic lines (read once, on first use).
bool DiagnosticsEnabled();

// Writes `line` and a line end to standard output when DiagnosticsEnabled(); any thread.
void Diagnostic(std::string_view line);

} // namespace velanti::app
