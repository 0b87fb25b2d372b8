// The desktop program's own command-line options. The window takes its settings from
// Velanti-P2P.xml, so the command line only asks for information; every other argument is left to
// Qt, which takes its own (-platform, -display, -style, ...).
#pragma once

#include <cstdio>
#include <optional>

namespace velanti::app {

// The text --help prints.
const char* UsageText();

// Answers --help and --version on `out` before any window or display is opened. Returns the exit
// status when the program should end there, nullopt when it should start its window.
std::optional<int> AnswerInformationOptions(int argc, const char* const* argv, std::FILE* out);

} // namespace velanti::app
