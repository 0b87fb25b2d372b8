// The set of device identities allowed to log in, read from a file.
#pragma once

#include "peer_uuid.h"

#include <string>
#include <unordered_set>
#include <variant>

namespace velanti::platform {

using AllowList = std::unordered_set<PeerUuid, PeerUuidHash>;

// One identity text per line; blank lines and lines starting with '#' are skipped, spaces and
// tabs around an identity are ignored. Any other line makes the whole file invalid, so a typo
// cannot silently lock a device out. The error text names the line.
std::variant<AllowList, std::string> LoadAllowList(const std::string& path);

} // namespace velanti::platform
