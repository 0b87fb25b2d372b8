/*
 * Maps a file name to a Content-Type by comparing its ending with a fixed table of extensions.
 */
#include "web/content_type.h"

#include <array>
#include <utility>

namespace velanti::platform {

std::string_view ContentTypeFor(std::string_view fileName) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
    }};
    // The first matching suffix wins, and the match is case-sensitive, so "INDEX.HTML" gets
    // application/octet-stream; "a.mjs" does not end with ".js", so order is not relied on.
    for (const auto& [extension, type] : kTypes)
        if (fileName.ends_with(extension))
            return type;
    return "application/octet-stream";
}

} // namespace velanti::platform
