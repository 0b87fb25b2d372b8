// Runs a command line through /bin/sh and collects what it printed, for tests that drive the
// build tools (cmake, pkg-config, the C compiler) the way a user of the SDK would.
#pragma once

#include <string>

namespace velanti::testing {

struct ShellResult {
    int exitCode = -1;  // the command's exit status, or -1 when it did not exit normally
    std::string output; // standard output and standard error, interleaved
};

ShellResult RunShell(const std::string& commandLine);

// `text` as one word of a shell command line, whatever characters it holds.
std::string ShellQuote(const std::string& text);

} // namespace velanti::testing
