/*
 * Runs a command line with popen through the shell, merging standard error into the captured
 * output, and keeps the exit status only when the shell exited normally. ShellQuote turns any text
 * into a single shell word.
 */
#include "shell_command.h"

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace velanti::testing {

ShellResult RunShell(const std::string& commandLine) {
    ShellResult result;
    // Standard error joins standard output so a failure's explanation reaches the test's message.
    const std::string joined = "exec 2>&1; " + commandLine;
    FILE* pipe = popen(joined.c_str(), "r");
    if (pipe == nullptr) {
        result.output = "popen failed";
        return result;
    }
    std::array<char, 4096> chunk{};
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append(chunk.data(), got);
    const int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // A quote ends the quoted run, is escaped, and then the run reopens: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace velanti::testing
