/*
 * Obtains an access token by running the platform program's token subcommand as a child process,
 * waiting for it to exit and taking the last line it printed.
 */
#include "platform_token.h"

#include "child_process.h"

#include <chrono>

namespace velanti::testing {

std::string IssuePlatformToken(const std::string& secretFile,
                               const std::vector<std::string>& claims, std::string& failure) {
    std::vector<std::string> argv = {BinaryPath("server/velanti-platform"),
                                     "token",
                                     "--secret-file",
                                     secretFile,
                                     "--ttl",
                                     "300"};
    argv.insert(argv.end(), claims.begin(), claims.end());
    ChildProcess tool(argv);
    // A tool still running after ten seconds yields -1000 and is reported as a failure; the
    // ChildProcess destructor then kills it.
    const int status = tool.Wait(std::chrono::seconds(10));
    std::string output = tool.Output();
    if (status != 0) {
        failure = "token tool exited with " + std::to_string(status) + ": " + output;
        return {};
    }
    // Trailing line ends are trimmed first so the last line is not empty; with a single line,
    // rfind's npos plus one wraps to 0 and the whole output is returned.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output.substr(output.rfind('\n') + 1);
}

} // namespace velanti::testing
