// libFetch_Request against local servers: methods, request headers, the final reply's status and
// headers, redirects that keep or change the method, credentials that stay with their host, a
// handler that is called exactly once (also when the client shuts down), and URL resolution.
#include "httpfetch.h"
#include "local_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// What the handler saw, copied out of the reply while it was valid.
struct Seen {
    int status = -1;
    std::string body, url, error;
    std::vector<std::string> links;
    // optional separates a missing Location header from an empty one.
    std::optional<std::string> location;
};

struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    int calls = 0;
    Seen seen;

    // Copies everything out of the reply before returning. Asking for "LINK" when the server sent
    // "Link" and "link" exercises the case-insensitive lookup.
    static void Handler(void* user, const libFetch_Reply* reply) {
        auto* self = static_cast<Waiter*>(user);
        Seen seen;
        seen.status = libFetch_ReplyStatus(reply);
        int length = 0;
        const char* body = libFetch_ReplyBody(reply, &length);
        seen.body.assign(body, static_cast<size_t>(length));
        seen.url = libFetch_ReplyUrl(reply);
        seen.error = libFetch_ReplyError(reply);
        // Asks for index 0, 1, … until the lookup returns null, keeping each line in order.
        for (int i = 0; const char* link = libFetch_ReplyHeader(reply, "LINK", i); ++i)
            seen.links.emplace_back(link);
        if (const char* location = libFetch_ReplyHeader(reply, "location", 0))
            seen.location = location;
        // The copy is built before the lock is taken. calls counts every call, so a test can check
        // for exactly one.
        std::lock_guard lock(self->mutex);
        ++self->calls;
        self->seen = seen;
        self->done.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, 15s, [this] { return calls > 0; });
    }
};

class FetchRequest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(libFetch_curl_init(), 0); }
    void TearDown() override { libFetch_curl_Deinit(); }

    // headers is taken by value, so the terminating nullptr added here never touches the caller's
    // list. The body is passed with -1 as its length.
    Seen Send(const char* method, const std::string& url, const char* body = nullptr,
              std::vector<const char*> headers = {}) {
        headers.push_back(nullptr);
        Waiter waiter;
        EXPECT_EQ(libFetch_Request(method, url.c_str(), headers.data(), body, -1, &Waiter::Handler,
                                   &waiter, 10),
                  0);
        EXPECT_TRUE(waiter.Wait()) << method << " " << url;
        return waiter.seen;
    }

    httpfetch::testing::LocalHttpServer server_;
};

TEST_F(FetchRequest, RedirectsKeepOrChangeTheMethodAsHttpSays) {
    struct Case {
        const char* path;
        const char* finalMethod; // what the second request used
        const char* finalPath;
        const char* reply; // the final reply's body
    };
    const Case cases[] = {
        {"/moved/307", "POST", "/echo", "offer"},
        {"/moved/308", "POST", "/echo", "offer"},
        {"/moved/303", "GET", "/hello", "hello world"},
    };
    // server_ is shared by every case, and each case must add exactly two requests; before marks
    // where the current case's requests begin.
    size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // 307 and 308 must repeat the POST with its body. 303 must switch to a GET of /hello with
        // no body.
        const Seen seen = Send("POST", server_.Url(c.path), "offer",
                               {"Content-Type: application/sdp", "Authorization: Bearer tok"});
        EXPECT_EQ(seen.status, 200);
        EXPECT_EQ(seen.body, c.reply);
        EXPECT_EQ(seen.url, server_.Url(c.finalPath));
        const auto requests = server_.Requests();
        ASSERT_EQ(requests.size(), before + 2);
        const auto& first = requests[before];
        const auto& second = requests[before + 1];
        before = requests.size();
        EXPECT_EQ(first.method, "POST");
        EXPECT_EQ(first.body, "offer");
        EXPECT_EQ(second.method, c.finalMethod);
        EXPECT_EQ(second.path, c.finalPath);
        EXPECT_EQ(second.body, std::string(c.finalMethod) == "POST" ? "offer" : "");
        // Same host: the credentials follow.
        EXPECT_EQ(second.headers.count("authorization") ? second.headers.at("authorization") : "",
                  "Bearer tok");
    }
}

TEST_F(FetchRequest, CredentialsNeverFollowARedirectToAnotherHost) {
    // A second server on another port counts as another origin. /redirect?to= sends a 307 there,
    // so the POST and its body follow but Authorization must not.
    httpfetch::testing::LocalHttpServer elsewhere; // another port: another origin
    const Seen seen = Send("POST", server_.Url("/redirect?to=" + elsewhere.Url("/echo")), "body",
                           {"Authorization: Bearer secret-token"});
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.body, "body");
    ASSERT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(server_.Requests()[0].headers.at("authorization"), "Bearer secret-token");
    ASSERT_EQ(elsewhere.Requests().size(), 1u);
    EXPECT_EQ(elsewhere.Requests()[0].method, "POST");
    EXPECT_EQ(elsewhere.Requests()[0].headers.count("authorization"), 0u);
}

TEST_F(FetchRequest, TheFinalReplysHeadersAreReadable) {
    // The reply carries Location "../session/7" and two Link lines that differ in name case and in
    // surrounding spaces.
    const Seen seen = Send("POST", server_.Url("/resources/create"), "v=0\r\n");
    EXPECT_EQ(seen.status, 201);
    EXPECT_EQ(seen.body, "created");
    EXPECT_EQ(seen.error, "");
    ASSERT_TRUE(seen.location.has_value());
    EXPECT_EQ(*seen.location, "../session/7");
    // Every line of a repeated header, whatever the case of its name, without surrounding blanks.
    EXPECT_EQ(seen.links,
              (std::vector<std::string>{
                  "<stun:stun.example.net>; rel=\"ice-server\"",
                  "<turn:turn.example.net?transport=udp>; rel=\"ice-server\"; username=\"user\"; "
                  "credential=\"pass\""}));
    // Resolving "../session/7" against the final URL's /resources/create climbs from /resources/
    // to /, giving /session/7.
    char resolved[256];
    ASSERT_GT(
        libFetch_ResolveUrl(seen.url.c_str(), seen.location->c_str(), resolved, sizeof resolved),
        0);
    EXPECT_EQ(std::string(resolved), server_.Url("/session/7"));

    // After a redirect only the last reply's lines are kept.
    const Seen redirected = Send("GET", server_.Url("/moved/303"));
    EXPECT_FALSE(redirected.location.has_value());
}

TEST_F(FetchRequest, MethodsWithoutBodyAndTheirHeadersReachTheServer) {
    for (const char* method : {"DELETE", "OPTIONS", "GET"}) {
        const Seen seen = Send(method, server_.Url("/hello"), nullptr, {"X-Probe: 1"});
        EXPECT_EQ(seen.status, 200) << method;
    }
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].method, std::vector<std::string>({"DELETE", "OPTIONS", "GET"})[i]);
        EXPECT_EQ(requests[i].body, "");
        EXPECT_EQ(requests[i].headers.at("x-probe"), "1");
        // A body-less method may send no Content-Length or "0", but nothing else.
        EXPECT_EQ(requests[i].headers.count("content-length") &&
                      requests[i].headers.at("content-length") != "0",
                  false);
    }
}

TEST_F(FetchRequest, NoReplyIsReportedWithStatusZeroAndTheReason) {
    // Loopback port 1 is expected to refuse the connection. The reason must be non-empty and not
    // "cancelled", which is kept for shutdown.
    const Seen refused = Send("POST", "http://127.0.0.1:1/whip", "offer");
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.body, "");
    EXPECT_NE(refused.error, "");
    EXPECT_NE(refused.error, "cancelled");
}

// inFlight has reached the server before queued is added. Both handlers are checked right after
// Deinit with no Wait, so Deinit must already have called each once with status 0 and "cancelled".
TEST_F(FetchRequest, ShutdownCallsEveryHandlerOnceBeforeItReturns) {
    Waiter inFlight, queued;
    ASSERT_EQ(libFetch_Request("GET", server_.Url("/slow").c_str(), nullptr, nullptr, 0,
                               &Waiter::Handler, &inFlight, 10),
              0);
    std::this_thread::sleep_for(200ms); // let it reach the server
    ASSERT_EQ(libFetch_Request("DELETE", server_.Url("/slow").c_str(), nullptr, nullptr, 0,
                               &Waiter::Handler, &queued, 10),
              0);
    libFetch_curl_Deinit();
    for (Waiter* waiter : {&inFlight, &queued}) {
        std::lock_guard lock(waiter->mutex);
        EXPECT_EQ(waiter->calls, 1);
        EXPECT_EQ(waiter->seen.status, 0);
        EXPECT_EQ(waiter->seen.error, "cancelled");
    }
}

// Before init: -100. After init, each case gets -1 with nothing sent: a null or unknown method, a
// null or empty URL, a header holding CRLF, or a header without a colon.
TEST(FetchRequestArguments, RefusedBeforeAnythingIsSent) {
    const char* const smuggled[] = {"X-A: 1\r\nX-B: 2", nullptr};
    const char* const noColon[] = {"Authorization", nullptr};
    EXPECT_EQ(
        libFetch_Request("GET", "http://127.0.0.1:1/", nullptr, nullptr, 0, nullptr, nullptr, 10),
        -100);
    ASSERT_EQ(libFetch_curl_init(), 0);
    struct Case {
        const char* method;
        const char* url;
        const char* const* headers;
    };
    const Case cases[] = {
        {nullptr, "http://127.0.0.1:1/", nullptr},
        {"BREW", "http://127.0.0.1:1/", nullptr},
        {"GET", nullptr, nullptr},
        {"GET", "", nullptr},
        {"GET", "http://127.0.0.1:1/", smuggled},
        {"GET", "http://127.0.0.1:1/", noColon},
    };
    for (const Case& c : cases)
        EXPECT_EQ(libFetch_Request(c.method, c.url, c.headers, nullptr, 0, nullptr, nullptr, 10),
                  -1)
            << (c.method ? c.method : "(null)") << " " << (c.url ? c.url : "(null)");
    libFetch_curl_Deinit();
}

// Success returns the length written, without the terminator. An output too small returns -2, and
// a bad or null base returns -1.
TEST(FetchResolveUrl, RelativeReferencesResolveAgainstTheBase) {
    struct Case {
        const char* base;
        const char* reference;
        int outSize;
        const char* expected; // nullptr: the expected result code instead
        int code;
    };
    const Case cases[] = {
        {"http://h:8/whip/endpoint", "/whip/session/1", 256, "http://h:8/whip/session/1", 0},
        {"http://h:8/whip/endpoint", "session/1", 256, "http://h:8/whip/session/1", 0},
        {"https://h/a/b/c", "../x?y=1", 256, "https://h/a/x?y=1", 0},
        {"http://h:8/whip", "https://other.example/s/1", 256, "https://other.example/s/1", 0},
        {"http://h:8/whip", "/s/1", 10, nullptr, -2},
        {"not a url", "/s/1", 256, nullptr, -1},
        {nullptr, "/s/1", 256, nullptr, -1},
    };
    for (const Case& c : cases) {
        char out[256] = "untouched";
        const int result = libFetch_ResolveUrl(c.base, c.reference, out, c.outSize);
        SCOPED_TRACE(std::string(c.base ? c.base : "(null)") + " + " + c.reference);
        if (c.expected) {
            EXPECT_EQ(result, static_cast<int>(std::string(c.expected).size()));
            EXPECT_STREQ(out, c.expected);
        } else {
            EXPECT_EQ(result, c.code);
        }
    }
}

} // namespace
