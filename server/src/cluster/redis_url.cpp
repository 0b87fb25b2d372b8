/*
 * Parses the --redis text into a RedisUrl and prints one back with its password masked.
 * ParseRedisUrl strips the scheme, then any database path, then the user info, leaving only
 * HOST:PORT for ParseHostPort. When no "://" appears the whole text goes to ParseHostPort, so that
 * bare form never carries a user, a password or TLS. Error texts are built only from what follows
 * the last '@'.
 */
#include "cluster/redis_url.h"

#include "hex_digit.h"

#include <charconv>
#include <string_view>

namespace velanti::platform {

namespace {

// User names and passwords may carry '@', ':' or '/' percent-encoded, as in any URL.
std::optional<std::string> PercentDecode(std::string_view text) {
    // Decodes %XX escapes, e.g. "p%40ss" gives "p@ss"; a '%' without two hex digits after it fails
    // the whole text instead of passing through.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = HexDigitValue(text[i + 1]);
        const int lo = HexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

bool ParseHostPort(std::string_view text, RedisUrl& url) {
    // Splits at the last colon so an IPv6 host keeps its own colons: "[::1]:6380" gives host "::1"
    // and port 6380.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The port must be all digits and within 1..65535; a host containing '@' or '/' is refused so
    // that leftover user info or a path is never taken as a host.
    if (host.empty() || host.find_first_of("@/") != std::string_view::npos || ec != std::errc{} ||
        end != portText.data() + portText.size() || port == 0 || port > 65535)
        return false;
    url.host = std::string(host);
    url.port = static_cast<std::uint16_t>(port);
    return true;
}

} // namespace

std::optional<RedisUrl> ParseRedisUrl(const std::string& text, std::string& error) {
    RedisUrl url;
    std::string_view rest = text;
    const bool isUrl = rest.find("://") != std::string_view::npos;
    if (isUrl) {
        if (rest.starts_with("redis://")) {
            rest.remove_prefix(8);
        } else if (rest.starts_with("rediss://")) {
            rest.remove_prefix(9);
            url.tls = true;
        } else {
            error = "bad Redis URL: the scheme must be redis:// or rediss://";
            return std::nullopt;
        }
        // A trailing "/" or "/0" names database 0, the only one a node uses.
        if (const auto slash =
                rest.find('/', rest.rfind('@') == std::string_view::npos ? 0 : rest.rfind('@'));
            slash != std::string_view::npos) {
            const auto path = rest.substr(slash);
            if (path != "/" && path != "/0") {
                error = "bad Redis URL: only database 0 is used (a path of / or /0)";
                return std::nullopt;
            }
            rest = rest.substr(0, slash);
        }
        // The last '@' ends the user info, so a raw '@' in the password survives; the first ':'
        // splits user from password, e.g. "u:p:q" gives user "u" and password "p:q", and with no
        // ':' the whole part is the user.
        if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
            const std::string_view userInfo = rest.substr(0, at);
            rest.remove_prefix(at + 1);
            const auto colon = userInfo.find(':');
            auto user = PercentDecode(userInfo.substr(0, colon));
            auto password = colon == std::string_view::npos
                                ? std::optional<std::string>("")
                                : PercentDecode(userInfo.substr(colon + 1));
            if (!user || !password) {
                error = "bad Redis URL: a bad percent escape in the user or password";
                return std::nullopt;
            }
            url.user = std::move(*user);
            url.password = std::move(*password);
        }
    }
    if (!ParseHostPort(rest, url)) {
        // The host part holds no secret: everything before '@' has been taken off.
        if (const auto at = rest.rfind('@'); at != std::string_view::npos)
            rest.remove_prefix(at + 1); // whatever came before '@' may be a password
        error = "bad Redis address " + std::string(rest) +
                " (expected HOST:PORT, redis://[USER:PASSWORD@]HOST:PORT or rediss://...)";
        return std::nullopt;
    }
    return url;
}

std::string RedactedRedisUrl(const RedisUrl& url) {
    const bool v6 = url.host.find(':') != std::string::npos;
    const std::string hostPort =
        (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
    if (!url.tls && url.user.empty() && url.password.empty())
        return hostPort;
    std::string out = url.tls ? "rediss://" : "redis://";
    if (!url.user.empty() || !url.password.empty())
        out += url.user + (url.password.empty() ? "" : ":***") + "@";
    return out + hostPort;
}

} // namespace velanti::platform
