#include "request_target.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace velanti::whip {
namespace {

struct Origin {
    std::string scheme; // "http" or "https"
    std::string host;   // lower case
    std::string port;   // decimal, the scheme's default when the URL names none

    bool operator==(const Origin&) const = default;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One part of a parsed URL, or nullopt when the URL has none.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK)
        return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

// The origin of an absolute http:// or https:// URL, read by libcurl's parser, the same one that
// sends the requests.
std::optional<Origin> OriginOf(const std::string& text) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto scheme = Part(url.get(), CURLUPART_SCHEME);
    auto host = Part(url.get(), CURLUPART_HOST);
    auto port = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port || host->empty())
        return std::nullopt;
    Origin origin{Lower(*scheme), Lower(*host), *port};
    if (origin.scheme != "http" && origin.scheme != "https")
        return std::nullopt;
    return origin;
}

} // namespace

TargetRule RuleForTarget(const std::string& endpoint, const std::string& target) {
    const std::optional<Origin> from = OriginOf(endpoint);
    const std::optional<Origin> to = OriginOf(target);
    if (!from || !to)
        return TargetRule::Refused;
    if (from->scheme == "https" && to->scheme == "http")
        return TargetRule::Refused;
    return *from == *to ? TargetRule::WithToken : TargetRule::WithoutToken;
}

} // namespace velanti::whip
