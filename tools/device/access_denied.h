// The progress line of DEVICE_EVENT_ACCESS_DENIED: what the far end refused, never the token or
// key it refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velanti::device {

// `info` is the event's (401: the upgrade was refused for its token or key proof; 403: the
// platform refused a login, or the call to `peer` when `peer` is not empty). `peer` must already
// be safe for the terminal. `lan`: the refusal came from a LAN service.
std::string AccessDeniedNote(uint32_t info, std::string_view peer, bool lan);

} // namespace velanti::device
