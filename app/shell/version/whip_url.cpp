/*
 * Builds the default WHIP endpoint from three parts: the host part of the build's host setting,
 * the fixed port, and the current time.
 */
#include "whip_url.h"

#include <cstdio>
#include <cstring>

#ifndef VELANTI_WHIP_HOST
#define VELANTI_WHIP_HOST "127.0.0.1"
#endif

namespace velanti::app {
namespace {

constexpr int kWhipPort = 10010;

} // namespace

std::string_view HostOfSetting(std::string_view setting) {
    if (!setting.empty() && setting.front() == '[') {
        // "[::1]:443" gives "[::1]". A missing ']' returns the whole setting.
        const size_t close = setting.find(']');
        return close == std::string_view::npos ? setting : setting.substr(0, close + 1);
    }
    const size_t colon = setting.find(':');
    // More than one colon: a bare IPv6 address, which has no port to strip.
    if (colon == std::string_view::npos || setting.find(':', colon + 1) != std::string_view::npos)
        return setting;
    // "host:8443" gives "host". Only the first colon matters here, because a second one was ruled
    // out above.
    return setting.substr(0, colon);
}

std::string DefaultWhipUrl(uint32_t nowSeconds) {
    char path[48];
    // %08u zero-pads to eight digits, so 1234 becomes "00001234". The longest path, with ten
    // digits, is 30 bytes, which fits in 48.
    std::snprintf(path, sizeof path, ":%d/live/%08u_01.whip", kWhipPort, nowSeconds);
    return "https://" + std::string(HostOfSetting(VELANTI_WHIP_HOST)) + path;
}

void DefaultWhipUrl(uint32_t nowSeconds, char* out, size_t size) {
    if (out == nullptr || size == 0)
        return;
    std::snprintf(out, size, "%s", DefaultWhipUrl(nowSeconds).c_str());
}

} // namespace velanti::app
