// The static files of the viewer page, served on the WebSocket ports to plain HTTP requests.
// Only files under one directory are ever read: a request target that could name anything
// else (dot segments, escaped separators or dots, control characters, a symbolic link leading
// out) is answered 404 without touching the file system beyond the directory.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velanti::platform {

using StaticResponse = boost::beast::http::response<boost::beast::http::string_body>;

class WebRoot {
public:
    // Files larger than this are not served: the page and its modules are a few kilobytes.
    static constexpr std::size_t kMaxFileSize = 4u << 20;

    // Nothing, with `error` set, when `dir` is not a readable directory.
    static std::shared_ptr<const WebRoot> Open(const std::string& dir, std::string& error);

    // The answer to a request that is not a WebSocket upgrade: the file, 304 for a cached one
    // still current, 404, 405 for methods other than GET and HEAD.
    StaticResponse Answer(const boost::beast::http::request_header<>& request) const;

    // The file a request target names inside the directory, after following links; nothing
    // when the target is malformed or names something outside it or that is not a file.
    std::optional<std::filesystem::path> Resolve(std::string_view target) const;

private:
    explicit WebRoot(std::filesystem::path root) : root_(std::move(root)) {}

    std::filesystem::path root_; // canonical
};

} // namespace velanti::platform
