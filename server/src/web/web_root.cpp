#include "web/web_root.h"

#include "hex_digit.h"
#include "web/content_type.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace velanti::platform {

namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

// Scripts, styles and media only from the platform itself, no inline script or style, links
// only to the platform (ws: and wss: included in 'self'), and no framing by other pages.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// The path of a request target decoded, or nothing when it could step out of the directory or
// is not plainly a path: a request for a page's own file never needs to escape a separator, a
// dot or a control character, so any of those escaped is refused rather than interpreted.
std::optional<std::string> DecodePath(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/'))
        return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < target.size(); ++i) {
        auto c = static_cast<unsigned char>(target[i]);
        if (c == '%') {
            if (i + 2 >= target.size())
                return std::nullopt;
            const int hi = HexDigitValue(target[i + 1]);
            const int lo = HexDigitValue(target[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            c = static_cast<unsigned char>(hi * 16 + lo);
            if (c == '/' || c == '\\' || c == '.')
                return std::nullopt;
            i += 2;
        }
        if (c == '\\' || IsControl(c))
            return std::nullopt;
        path.push_back(static_cast<char>(c));
    }
    // Every segment is a plain name: none empty (but a final one, for a directory's index), none
    // starting with a dot ("." and "..", and hidden files such as .git).
    std::string_view rest = std::string_view(path).substr(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto segment = rest.substr(0, slash);
        if (segment.empty() || segment.front() == '.')
            return std::nullopt;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

bool IsInside(const fs::path& file, const fs::path& root) {
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f)
        if (f == file.end() || *f != *r)
            return false;
    return f != file.end();
}

StaticResponse Plain(http::status status, unsigned version) {
    StaticResponse res(status, version);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    return res;
}

} // namespace

std::shared_ptr<const WebRoot> WebRoot::Open(const std::string& dir, std::string& error) {
    std::error_code ec;
    auto root = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(root, ec)) {
        error = "--web-root " + dir + ": not a directory";
        return nullptr;
    }
    return std::shared_ptr<const WebRoot>(new WebRoot(std::move(root)));
}

std::optional<fs::path> WebRoot::Resolve(std::string_view target) const {
    const auto path = DecodePath(target);
    if (!path)
        return std::nullopt;
    fs::path file = root_ / path->substr(1);
    if (path->ends_with('/'))
        file /= "index.html";
    // Links inside the directory are followed; the file they lead to must be inside it too.
    std::error_code ec;
    auto real = fs::canonical(file, ec);
    if (ec || !IsInside(real, root_) || !fs::is_regular_file(real, ec))
        return std::nullopt;
    return real;
}

StaticResponse WebRoot::Answer(const http::request_header<>& request) const {
    const unsigned version = request.version();
    StaticResponse res = [&] {
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            auto refused = Plain(http::status::method_not_allowed, version);
            refused.set(http::field::allow, "GET, HEAD");
            return refused;
        }
        const auto raw = request.target();
        const auto file = Resolve(std::string_view(raw.data(), raw.size()));
        if (!file)
            return Plain(http::status::not_found, version);
        // The resolved path is opened without following a link swapped in since.
        const int fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return Plain(http::status::not_found, version);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::size_t>(st.st_size) > kMaxFileSize) {
            ::close(fd);
            return Plain(http::status::not_found, version);
        }
        char etag[64];
        std::snprintf(etag, sizeof etag, "\"%llx-%llx\"",
                      static_cast<unsigned long long>(st.st_size),
                      static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ull +
                          static_cast<unsigned long long>(st.st_mtim.tv_nsec));
        StaticResponse ok(http::status::ok, version);
        ok.set(http::field::etag, etag);
        // The files keep their names across upgrades, so a browser checks each time it loads
        // the page and gets 304 while the file is unchanged.
        ok.set(http::field::cache_control, "no-cache");
        const auto type = ContentTypeFor(file->filename().string());
        ok.set(http::field::content_type, boost::beast::string_view(type.data(), type.size()));
        const auto inm = request[http::field::if_none_match];
        if (!inm.empty() && std::string_view(inm.data(), inm.size()) == etag) {
            ::close(fd);
            ok.result(http::status::not_modified);
            return ok;
        }
        std::string body(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < body.size()) {
            const auto n = ::read(fd, body.data() + done, body.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (done != body.size())
            return Plain(http::status::internal_server_error, version);
        ok.content_length(body.size());
        if (!head)
            ok.body() = std::move(body);
        return ok;
    }();
    res.set(http::field::server, "velanti-platform");
    res.set("Content-Security-Policy", kContentSecurityPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
    res.keep_alive(false);
    if (res.result() != http::status::ok && res.result() != http::status::not_modified)
        res.prepare_payload();
    return res;
}

} // namespace velanti::platform
