// The WHIP endpoint the push tab offers at start: https://<WHIP host>:10010/live/<now>_01.whip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velanti::app {

// The endpoint for a start at `nowSeconds` (seconds since 1970, at least eight digits), on the
// host of the build's WHIP host setting.
std::string DefaultWhipUrl(uint32_t nowSeconds);

// The same into `out` (cut to `size` bytes with a terminator; NULL or size 0: nothing).
void DefaultWhipUrl(uint32_t nowSeconds, char* out, size_t size);

// The host part of a "host" or "host:port" setting ("[v6]:port" keeps its brackets). The WHIP
// endpoint's port is always 10010, so a port in the setting is not used.
std::string_view HostOfSetting(std::string_view setting);

} // namespace velanti::app
