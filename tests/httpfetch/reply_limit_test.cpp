// The reply limit: bodies up to it arrive whole, a larger one (announced, chunked or running to
// the close, also one whose Content-Length lies) ends the request with its own error.
#include "httpfetch.h"
#include "raw_reply_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

using namespace std::chrono_literals;
using httpfetch::testing::RawReplyServer;

namespace {

// The limit most tests set; each case sits at it or one byte over it.
constexpr int kLimit = 1000;

// status stays -1 unless the handler runs; body and error are copied out while the reply is valid.
struct Outcome {
    int status = -1;
    std::string body;
    std::string error;
};

class Waiter {
public:
    // The handler for libFetch_Request: it reads status, body and error from the reply before it
    // returns.
    static void Handler(void* user, const libFetch_Reply* reply) {
        auto* self = static_cast<Waiter*>(user);
        int length = 0;
        const char* body = libFetch_ReplyBody(reply, &length);
        std::lock_guard lock(self->mutex_);
        self->outcome_.status = libFetch_ReplyStatus(reply);
        self->outcome_.body.assign(body, static_cast<size_t>(length));
        self->outcome_.error = libFetch_ReplyError(reply);
        self->called_ = true;
        self->done_.notify_all();
    }
    // The callback for libFetch_Get, which gets only a body and its length.
    static int Callback(void* user, int length, const char* body) {
        auto* self = static_cast<Waiter*>(user);
        std::lock_guard lock(self->mutex_);
        self->outcome_.body.assign(body, static_cast<size_t>(length));
        self->called_ = true;
        self->done_.notify_all();
        return 0;
    }
    Outcome Wait() {
        std::unique_lock lock(mutex_);
        // Waits at most 20 s. On a time-out it returns the default Outcome, and the expectation
        // fails.
        EXPECT_TRUE(done_.wait_for(lock, 20s, [this] { return called_; }));
        return outcome_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool called_ = false;
    Outcome outcome_;
};

// A GET with no headers and no body through libFetch_Request, with the time-out argument 10.
Outcome Fetch(const std::string& url) {
    Waiter waiter;
    EXPECT_EQ(
        libFetch_Request("GET", url.c_str(), nullptr, nullptr, 0, &Waiter::Handler, &waiter, 10),
        0);
    return waiter.Wait();
}

// Announces one length and sends another. For example, Announced(10, 50000) states Content-Length
// 10 and then writes 50000 'a' bytes.
std::string Announced(size_t announced, size_t sent, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n" +
           std::string(sent, 'a');
}

// Splits the body into 300-byte chunks with hex size lines. Chunked(1000) sends three chunks sized
// "12c" and one sized "64", then the zero chunk.
std::string Chunked(size_t size) {
    std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    constexpr size_t kChunk = 300;
    for (size_t done = 0; done < size; done += kChunk) {
        const size_t piece = std::min(kChunk, size - done);
        char line[16];
        // piece is at most 300, so the line is at most "12c\r\n" and fits the buffer.
        std::snprintf(line, sizeof line, "%zx\r\n", piece);
        reply += line + std::string(piece, 'c') + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

// No length and no chunking, so the body ends only when the server closes.
std::string UpToTheClose(size_t size) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(size, 'z');
}

class ReplyLimit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(libFetch_curl_init(), 0); }
    void TearDown() override { libFetch_curl_Deinit(); }
};

TEST_F(ReplyLimit, BodiesUpToTheLimitArriveAndLargerOnesFailWithTheirOwnError) {
    struct Case {
        const char* name;
        std::string reply;
        int status;        // 0: refused as too large
        size_t bodyLength; // of an accepted reply
    };
    const Case cases[] = {
        {"announced, exactly the limit", Announced(kLimit, kLimit), 200, kLimit},
        {"announced, one byte over", Announced(kLimit + 1, kLimit + 1), 0, 0},
        {"chunked, exactly the limit", Chunked(kLimit), 200, kLimit},
        {"chunked, one byte over", Chunked(kLimit + 1), 0, 0},
        {"up to the close, exactly the limit", UpToTheClose(kLimit), 200, kLimit},
        {"up to the close, one byte over", UpToTheClose(kLimit + 1), 0, 0},
        {"an error status's body counts too", Announced(kLimit + 1, kLimit + 1, 500), 0, 0},
        // The announced length is all that is read of a body that runs on past it.
        {"announces less than it sends", Announced(10, 50 * kLimit), 200, 10},
        // Refused on the announcement alone, before any body is read.
        {"announces more than the limit, sends little", Announced(50 * kLimit, 10), 0, 0},
    };
    // Set once before the loop; every case's request is queued after it.
    ASSERT_EQ(libFetch_SetReplyLimit(kLimit), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, destroyed when the iteration ends.
        RawReplyServer server(c.reply);
        const Outcome outcome = Fetch(server.Url());
        EXPECT_EQ(outcome.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(outcome.error, LIBFETCH_ERROR_REPLY_TOO_LARGE);
            EXPECT_TRUE(outcome.body.empty());
        } else {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.body.size(), c.bodyLength);
        }
    }
}

// No SetReplyLimit here: after init, the client uses LIBFETCH_DEFAULT_REPLY_LIMIT, tried at that
// size and one byte over.
TEST_F(ReplyLimit, TheDefaultIsOneMebibyte) {
    {
        RawReplyServer server(Chunked(LIBFETCH_DEFAULT_REPLY_LIMIT));
        const Outcome outcome = Fetch(server.Url());
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body.size(), size_t{LIBFETCH_DEFAULT_REPLY_LIMIT});
    }
    RawReplyServer server(Chunked(LIBFETCH_DEFAULT_REPLY_LIMIT + 1));
    const Outcome outcome = Fetch(server.Url());
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.error, LIBFETCH_ERROR_REPLY_TOO_LARGE);
}

// Through the plain Get callback, a refused reply arrives only as an empty body.
TEST_F(ReplyLimit, APlainGetHearsATooLargeReplyAsNoReply) {
    ASSERT_EQ(libFetch_SetReplyLimit(kLimit), 0);
    RawReplyServer server(UpToTheClose(kLimit + 1));
    Waiter waiter;
    ASSERT_EQ(libFetch_Get(server.Url().c_str(), nullptr, &Waiter::Callback, &waiter, 10), 0);
    EXPECT_EQ(waiter.Wait().body, "");
}

TEST_F(ReplyLimit, ALimitAppliesToRequestsQueuedAfterItAndEndsWithTheClient) {
    // Zero and negative limits are turned away with -1.
    EXPECT_EQ(libFetch_SetReplyLimit(0), -1);
    EXPECT_EQ(libFetch_SetReplyLimit(-5), -1);
    ASSERT_EQ(libFetch_SetReplyLimit(kLimit), 0);
    RawReplyServer server(Announced(kLimit + 1, kLimit + 1));
    EXPECT_EQ(Fetch(server.Url()).status, 0);
    libFetch_curl_Deinit();
    // With the client stopped, the call gives -100. After a new init the same 1001-byte reply
    // passes, so the limit did not carry over.
    EXPECT_EQ(libFetch_SetReplyLimit(kLimit), -100);
    ASSERT_EQ(libFetch_curl_init(), 0);
    EXPECT_EQ(Fetch(server.Url()).status, 200); // the restarted client's default limit
}

} // namespace
