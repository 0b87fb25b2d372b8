// Long-lived secrets (the access-token secret, the TURN secret) are read from files, never taken
// on the command line, where every local user can read them in the process list.
#pragma once

#include <optional>
#include <string>

namespace velanti::platform {

// The file's content without trailing spaces, tabs and line ends (an editor's final newline is
// not part of the secret). Refuses a missing, unreadable, empty or oversized file; `error` then
// names the file and never holds any of its content.
std::optional<std::string> ReadSecretFile(const std::string& path, std::string& error);

} // namespace velanti::platform
