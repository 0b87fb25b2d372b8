// The program's version text, made from its build date: "Velanti-P2P v1.1.<year-2000>.<MMDD>".
// It is the window title and the local version the version check compares against.
#pragma once

#include <cstddef>

namespace velanti::app {

// The build date as the compiler gives it ("Mmm dd yyyy", day right-aligned, e.g. "Jun  5 2026"),
// or the fixed date the build was configured with (VELANTI_BUILD_DATE).
const char* ProgramBuildDate();

// "Velanti-P2P v1.1.%d.%02d%02d" from a date in the form above, into `out` (cut to `size` bytes
// with a terminator). A month name other than Jan..Dec counts as month 1. NULL or size 0: nothing.
void FormatVersionText(const char* buildDate, char* out, size_t size);

// The version text of this build (at most 127 characters).
void BuildVersionText(char* out, size_t size);

} // namespace velanti::app
