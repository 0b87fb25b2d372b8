// Access tokens for end-to-end tests, issued by the platform program's own token tool.
#pragma once

#include <string>
#include <vector>

namespace velanti::testing {

// Runs `velanti-platform token --secret-file secretFile --ttl 300 <claims…>` and returns the
// token it printed (its last output line). On failure: "" with `failure` set to the tool's
// exit status and output.
std::string IssuePlatformToken(const std::string& secretFile,
                               const std::vector<std::string>& claims, std::string& failure);

} // namespace velanti::testing
