// Secrets (access tokens, LAN keys) read from files, so they need not stand on the command line
// where every local user can read them in the process list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velanti::device {

// The content of the file at `path` with trailing blanks and line ends removed (an editor's final
// newline is not part of the secret). nullopt with `error` set when the file cannot be read, is
// empty after trimming, or holds more than `limit` bytes. `error` names the file and `what` it
// should hold, never its content.
std::optional<std::string> ReadSecretFile(const std::string& path, const char* what, size_t limit,
                                          std::string& error);

} // namespace velanti::device
