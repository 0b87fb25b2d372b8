// httpfetch against a local server: bodies for every status, copied POST bodies, headers,
// time-out, refused connections, and shutdown with a request in flight.
#include "httpfetch.h"
#include "local_http_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds one callback's result. Callback fills it under the mutex, and Wait blocks until called is
// set or the time-out passes (15 s unless given).
struct Reply {
    std::mutex mutex;
    std::condition_variable done;
    bool called = false;
    int length = -1;
    std::string body;
    std::thread::id thread;

    // Copies length bytes at once, so the test never reads body after the callback returns. It
    // records the calling thread so a test can check that the callback runs off the test's thread.
    static int Callback(void* user, int length, const char* body) {
        auto* self = static_cast<Reply*>(user);
        std::lock_guard lock(self->mutex);
        self->called = true;
        self->length = length;
        self->body.assign(body, static_cast<size_t>(length));
        self->thread = std::this_thread::get_id();
        self->done.notify_all();
        return 0;
    }
    bool Wait(std::chrono::seconds timeout = 15s) {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, timeout, [this] { return called; });
    }
};

class HttpFetch : public ::testing::Test {
protected:
    // Every test starts the client. server_ is constructed before SetUp and destroyed after
    // TearDown, so the client is shut down while the server still runs.
    void SetUp() override { ASSERT_EQ(libFetch_curl_init(), 0); }
    void TearDown() override { libFetch_curl_Deinit(); }
    httpfetch::testing::LocalHttpServer server_;
};

TEST_F(HttpFetch, RepliesCarryTheBodyWhateverTheStatus) {
    struct Case {
        bool post;
        const char* path;
        const char* body;
        const char* expected;
    };
    // Each case sends one request: seen[0] is the GET of /hello and seen[2] the first POST to
    // /echo. The last case posts an empty body and expects an empty echo.
    const Case cases[] = {
        {false, "/hello", nullptr, "hello world"},
        {false, "/missing", nullptr, "no such thing"}, // 404: the body as received
        {true, "/echo", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n",
         "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"},
        {true, "/echo", "", ""},
    };
    for (const Case& c : cases) {
        Reply reply;
        const std::string url = server_.Url(c.path);
        const int queued =
            c.post ? libFetch_Post(url.c_str(), "application/sdp", c.body, &Reply::Callback, &reply,
                                   10)
                   : libFetch_Get(url.c_str(), "application/json", &Reply::Callback, &reply, 10);
        ASSERT_EQ(queued, 0);
        ASSERT_TRUE(reply.Wait()) << c.path;
        EXPECT_EQ(reply.body, c.expected) << c.path;
        EXPECT_NE(reply.thread, std::this_thread::get_id()) << "called on the client's thread";
    }
    const auto seen = server_.Requests();
    // Exactly one request reaches the server per case.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].headers.at("accept"), "application/json");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].headers.at("content-type"), "application/sdp");
}

TEST_F(HttpFetch, PostBodyIsCopiedBeforeTheCallReturns) {
    Reply reply;
    std::string body = "offer text that the caller frees at once";
    ASSERT_EQ(libFetch_Post(server_.Url("/echo").c_str(), "application/sdp", body.data(),
                            &Reply::Callback, &reply, 10),
              0);
    // Overwritten after the call returns: if the library still pointed into this buffer, the echo
    // would come back as X's.
    std::memset(body.data(), 'X', body.size());
    ASSERT_TRUE(reply.Wait());
    EXPECT_EQ(reply.body, "offer text that the caller frees at once");
}

TEST_F(HttpFetch, TimeOutAndRefusedConnectionReplyWithAnEmptyBody) {
    Reply slow;
    // /slow answers only when the server stops, so only the time-out argument of 1 can end this
    // request.
    ASSERT_EQ(libFetch_Get(server_.Url("/slow").c_str(), "", &Reply::Callback, &slow, 1), 0);

    // Binding to port 0 on loopback makes the kernel pick a free port. Closing the socket leaves
    // nothing listening, so a connection there is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd); // nothing listens there now
    Reply refused;
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    ASSERT_EQ(libFetch_Get(url.c_str(), "", &Reply::Callback, &refused, 10), 0);

    ASSERT_TRUE(refused.Wait());
    EXPECT_EQ(refused.length, 0);
    // Both failures reach the callback with length 0, not with an error code.
    ASSERT_TRUE(slow.Wait()) << "the 1 s time-out ends the request";
    EXPECT_EQ(slow.length, 0);
}

TEST_F(HttpFetch, DeinitCancelsRequestsInFlightWithoutCallback) {
    // calls counts every callback. late counts only those that run after Deinit has returned.
    struct Late {
        std::atomic<bool> deinitDone{false};
        std::atomic<int> calls{0};
        std::atomic<int> late{0};
    } late;
    auto callback = [](void* user, int, const char*) {
        auto* l = static_cast<Late*>(user);
        ++l->calls;
        if (l->deinitDone)
            ++l->late;
        return 0;
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(libFetch_Get(server_.Url("/slow").c_str(), "", callback, &late, 10), 0);
    // The pause gives the three requests time to be in flight at the server before Deinit.
    std::this_thread::sleep_for(200ms); // let them reach the server
    libFetch_curl_Deinit();
    late.deinitDone = true;
    EXPECT_EQ(late.calls, 0);
    // After Deinit a new request is turned away with -100, the same code as before any init.
    EXPECT_EQ(libFetch_Get(server_.Url("/hello").c_str(), "", callback, &late, 10), -100);
    EXPECT_EQ(late.late, 0);
}

// Before init: -100. Deinit without init and a second init are both accepted. A null or empty URL
// gives -1.
TEST(HttpFetchLifecycle, ArgumentsAndStateAreChecked) {
    EXPECT_EQ(libFetch_Get("http://127.0.0.1:1/", "", nullptr, nullptr, 10), -100);
    libFetch_curl_Deinit(); // harmless when not started
    ASSERT_EQ(libFetch_curl_init(), 0);
    EXPECT_EQ(libFetch_curl_init(), 0) << "second init is a no-op";
    EXPECT_EQ(libFetch_Get(nullptr, "", nullptr, nullptr, 10), -1);
    EXPECT_EQ(libFetch_Post("", "", "x", nullptr, nullptr, 10), -1);
    libFetch_curl_Deinit();
}

} // namespace
