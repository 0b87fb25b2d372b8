// The viewer page's files served by the real platform on its WebSocket port: what a request
// target may reach (only files under the web root, whatever the escaping or links), the headers
// every answer carries, caching, methods, and which pages may then upgrade.
#include "platform_harness.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace velanti::platform::testing {
namespace {

namespace fs = std::filesystem;

struct HttpAnswer {
    unsigned status = 0;                       // 0: no answer
    std::map<std::string, std::string> fields; // names in lower case
    std::string body;
};

// Sends `request` as it is, byte for byte, and reads until the platform closes.
HttpAnswer Exchange(std::uint16_t port, const std::string& request) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string raw;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(raw), ec);
    HttpAnswer answer;
    const auto end = raw.find("\r\n\r\n");
    if (raw.size() < 12 || end == std::string::npos)
        return answer;
    answer.status = static_cast<unsigned>(std::stoi(raw.substr(9, 3)));
    std::size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const auto next = raw.find("\r\n", line);
        const auto colon = raw.find(':', line);
        std::string name = raw.substr(line, colon - line);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.fields[name] = raw.substr(colon + 2, next - colon - 2);
        line = next + 2;
    }
    answer.body = raw.substr(end + 4);
    return answer;
}

// The status of an upgrade request with these Host and Origin fields.
unsigned UpgradeStatus(std::uint16_t port, const std::string& host, const std::string& origin) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string raw;
    boost::system::error_code ec;
    boost::asio::read_until(socket, boost::asio::dynamic_buffer(raw), "\r\n\r\n", ec);
    return raw.size() < 12 ? 0 : static_cast<unsigned>(std::stoi(raw.substr(9, 3)));
}

HttpAnswer Get(std::uint16_t port, const std::string& target, const std::string& more = "",
               const char* method = "GET") {
    return Exchange(port, std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              more + "\r\n");
}

// base/www is the web root; base/secret.txt is beside it, base/www/out a link to it and
// base/outdir a directory linked to as base/www/outdir.
class WebRootTest : public ::testing::Test {
protected:
    static void Write(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }

    void SetUp() override {
        char pattern[] = "/tmp/velanti-web-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base_ = pattern;
        const auto www = base_ / "www";
        fs::create_directories(www / "lib");
        fs::create_directories(www / "empty");
        fs::create_directories(base_ / "outdir");
        Write(www / "index.html", "<!doctype html>page");
        Write(www / "lib" / "app.js", "export const x = 1;");
        Write(www / "style.css", "body{}");
        Write(www / "blob.bin", "bytes");
        Write(www / ".env", "hidden");
        Write(base_ / "secret.txt", "secret");
        Write(base_ / "outdir" / "f.js", "secret");
        fs::create_symlink(base_ / "secret.txt", www / "out");
        fs::create_symlink("../secret.txt", www / "out-relative");
        fs::create_symlink(base_ / "outdir", www / "outdir");
        fs::create_symlink("lib/app.js", www / "in.js");
        Options options;
        options.webRoot = www.string();
        platform_ = std::make_unique<RunningPlatform>(options);
    }

    void TearDown() override {
        platform_.reset();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    fs::path base_;
    std::unique_ptr<RunningPlatform> platform_;
};

TEST_F(WebRootTest, ServesOnlyFilesUnderTheRoot) {
    struct Case {
        const char* target;
        unsigned status;
        const char* body; // with 200
        const char* contentType;
    };
    const Case cases[] = {
        {"/", 200, "<!doctype html>page", "text/html; charset=utf-8"},
        {"/index.html", 200, "<!doctype html>page", "text/html; charset=utf-8"},
        {"/?x=1#frag", 200, "<!doctype html>page", "text/html; charset=utf-8"},
        {"/lib/app.js", 200, "export const x = 1;", "text/javascript; charset=utf-8"},
        {"/lib/app%2ejs", 404, nullptr, nullptr},
        {"/%6cib/app.js", 200, "export const x = 1;", "text/javascript; charset=utf-8"},
        {"/style.css", 200, "body{}", "text/css; charset=utf-8"},
        {"/blob.bin", 200, "bytes", "application/octet-stream"},
        {"/in.js", 200, "export const x = 1;", "text/javascript; charset=utf-8"},
        // No listing of a directory, and no index in it.
        {"/lib", 404, nullptr, nullptr},
        {"/lib/", 404, nullptr, nullptr},
        {"/empty/", 404, nullptr, nullptr},
        {"/missing.js", 404, nullptr, nullptr},
        // Stepping out, plainly or escaped.
        {"/../secret.txt", 404, nullptr, nullptr},
        {"/lib/../../secret.txt", 404, nullptr, nullptr},
        {"/lib/../index.html", 404, nullptr, nullptr},
        {"/./index.html", 404, nullptr, nullptr},
        {"/%2e%2e/secret.txt", 404, nullptr, nullptr},
        {"/%2E%2E%2Fsecret.txt", 404, nullptr, nullptr},
        {"/..%2fsecret.txt", 404, nullptr, nullptr},
        {"/..%5csecret.txt", 404, nullptr, nullptr},
        {"/..\\secret.txt", 404, nullptr, nullptr},
        {"/%252e%252e/secret.txt", 404, nullptr, nullptr},
        {"//etc/passwd", 404, nullptr, nullptr},
        {"/lib//app.js", 404, nullptr, nullptr},
        {"/etc/passwd", 404, nullptr, nullptr},
        {"/index.html%00.js", 404, nullptr, nullptr},
        {"/index.html%", 404, nullptr, nullptr},
        {"/index.html%zz", 404, nullptr, nullptr},
        {"/.env", 404, nullptr, nullptr},
        {"*", 404, nullptr, nullptr},
        {"http://127.0.0.1/index.html", 404, nullptr, nullptr},
        // Links leading out of the root.
        {"/out", 404, nullptr, nullptr},
        {"/out-relative", 404, nullptr, nullptr},
        {"/outdir/f.js", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto answer = Get(platform_->Port(), c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body.find("secret"), std::string::npos);
        if (c.status == 200) {
            EXPECT_EQ(answer.body, c.body);
            EXPECT_EQ(answer.fields["content-type"], c.contentType);
        }
        // Every answer, refusals included, forbids guessing types and inline script.
        EXPECT_EQ(answer.fields["x-content-type-options"], "nosniff");
        EXPECT_NE(answer.fields["content-security-policy"].find("script-src 'self'"),
                  std::string::npos);
        EXPECT_EQ(answer.fields["content-security-policy"].find("unsafe-inline"),
                  std::string::npos);
    }
}

// A NUL byte or other control character in the target itself never reaches a file name.
TEST_F(WebRootTest, RawControlCharactersGetNoFile) {
    for (const std::string& target :
         {std::string("/index.html\0.js", 15), std::string("/index.html\x01"),
          std::string("/in\tdex.html")}) {
        SCOPED_TRACE(target.size());
        auto answer = Get(platform_->Port(), target);
        EXPECT_NE(answer.status, 200u);
        EXPECT_EQ(answer.body.find("page"), std::string::npos);
    }
}

TEST_F(WebRootTest, OnlyGetAndHead) {
    auto head = Get(platform_->Port(), "/lib/app.js", "", "HEAD");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.fields["content-length"], "19");
    EXPECT_EQ(head.body, "");
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
        SCOPED_TRACE(method);
        auto answer = Get(platform_->Port(), "/index.html", "Content-Length: 0\r\n", method);
        EXPECT_EQ(answer.status, 405u);
        EXPECT_EQ(answer.fields["allow"], "GET, HEAD");
    }
}

// Browsers check the file each time (no-cache) and get 304 while it is unchanged.
TEST_F(WebRootTest, RevalidatesWithTheEntityTag) {
    auto first = Get(platform_->Port(), "/lib/app.js");
    ASSERT_EQ(first.status, 200u);
    EXPECT_EQ(first.fields["cache-control"], "no-cache");
    const auto etag = first.fields["etag"];
    ASSERT_FALSE(etag.empty());
    auto again = Get(platform_->Port(), "/lib/app.js", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(again.status, 304u);
    EXPECT_EQ(again.body, "");
    Write(base_ / "www" / "lib" / "app.js", "export const x = 22;");
    auto changed = Get(platform_->Port(), "/lib/app.js", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(changed.status, 200u);
    EXPECT_EQ(changed.body, "export const x = 22;");
    EXPECT_NE(changed.fields["etag"], etag);
}

// The page's own origin may open a link; another page may not, nor a page whose name could
// have been pointed at this platform by someone else while no tokens are checked.
TEST_F(WebRootTest, ThePageOwnOriginMayUpgrade) {
    const auto port = std::to_string(platform_->Port());
    struct Case {
        std::string host;
        std::string origin;
        unsigned status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 101},
        {"localhost:" + port, "http://localhost:" + port, 101},
        {"127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},
        {"127.0.0.1:" + port, "http://127.0.0.1:1", 403},
        {"127.0.0.1:" + port, "http://evil.example", 403},
        {"evil.example:" + port, "http://evil.example:" + port, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(UpgradeStatus(platform_->Port(), c.host, c.origin), c.status);
    }
    // Links still work as before beside the files.
    auto device = platform_->Connect();
    EXPECT_EQ(Login(*device, Id("11223344-5566-7788-99AA-BBCCDDEEFF00")), 0u);
}

TEST(WebRootOptions, RefusesAMissingDirectory) {
    Options options;
    options.webRoot = "/nonexistent/velanti-web";
    EXPECT_THROW(RunningPlatform{options}, std::runtime_error);
}

} // namespace
} // namespace velanti::platform::testing
