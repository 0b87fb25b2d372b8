// The push's handling of the endpoint's reply to its offer, against a local HTTP server.
#include "core/whip_push.h"

#include "core/device_event_bridge.h"

#include "httpfetch.h"
#include "local_http_server.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velanti::app {
namespace {

using namespace std::chrono_literals;

class WhipPushReplyTest : public ::testing::Test {
protected:
    // Each test uses a fresh local server. The push is pointed at the server's /whip path with a
    // bearer token, and the HTTP library is started here and shut down in TearDown.
    void SetUp() override {
        ASSERT_EQ(libFetch_curl_init(), 0);
        shared_.window = &window_;
        shared_.whip.url = server_.Url("/whip");
        shared_.whip.token = "secret-token";
    }
    void TearDown() override { libFetch_curl_Deinit(); }

    // The requests `server` saw with this method, waiting up to 10 s for the first.
    std::vector<httpfetch::testing::SeenRequest>
    SeenWithMethod(const std::string& method,
                   httpfetch::testing::LocalHttpServer* server = nullptr) {
        if (server == nullptr)
            server = &server_;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<httpfetch::testing::SeenRequest> seen;
        // Requests reach the server on its own thread, so the loop polls every 20 ms until at
        // least one request with this method shows up or 10 s pass. An empty result means no such
        // request came.
        while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const auto& request : server->Requests()) {
                if (request.method == method)
                    seen.push_back(request);
            }
            if (seen.empty())
                std::this_thread::sleep_for(20ms);
        }
        return seen;
    }

    // A successful reply to the offer: status 201, an answer SDP, and the location of the session
    // to end later.
    static whip::Reply Created(const std::string& location) {
        whip::Reply reply;
        reply.outcome = whip::Outcome::Done;
        reply.status = 201;
        reply.answer = "v=0\r\n";
        reply.location = location;
        return reply;
    }

    httpfetch::testing::LocalHttpServer server_;
    QObject window_;
    ShellShared shared_;
};

TEST_F(WhipPushReplyTest, ASessionCreatedAfterThePushStoppedIsDeletedAtOnce) {
    shared_.whip.pushing = false;
    // The reply comes on the HTTP client's thread; the DELETE is handed to the window's thread,
    // the only one that may make requests.
    std::thread replyThread(
        [this] { HandleWhipOfferReply(shared_, Created(server_.Url("/whip/session/7"))); });
    replyThread.join();
    // The test thread plays the window's thread here. Delivering its posted events is what sends
    // the DELETE the reply handed over, and without this call nothing reaches the server.
    QCoreApplication::sendPostedEvents(&window_);

    const auto deletes = SeenWithMethod("DELETE");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].path, "/whip/session/7");
    // The session is on the same origin as the WHIP URL, so the token is sent along with the
    // DELETE.
    EXPECT_EQ(deletes[0].headers.at("authorization"), "Bearer secret-token");
    EXPECT_TRUE(shared_.whip.location.empty());
    EXPECT_TRUE(shared_.whip.pendingAnswer.empty()) << "an answer without a push is never kept";
}

TEST_F(WhipPushReplyTest, ASessionOnAnotherOriginIsEndedWithoutTheToken) {
    httpfetch::testing::LocalHttpServer media; // another port: another origin
    shared_.whip.pushing = true;
    HandleWhipOfferReply(shared_, Created(media.Url("/session/9")));
    EndWhipSession(shared_, 5s);
    const auto deletes = SeenWithMethod("DELETE", &media);
    ASSERT_EQ(deletes.size(), 1u);
    // The DELETE goes to the other server with no authorization header, unlike the same-origin
    // case.
    EXPECT_EQ(deletes[0].headers.count("authorization"), 0u);
}

TEST_F(WhipPushReplyTest, AReplyLeadingFromHttpsToHttpIsLoggedAndNeverApplied) {
    shared_.whip.pushing = true;
    whip::Reply refused = Created(server_.Url("/whip/session/10"));
    refused.outcome = whip::Outcome::Insecure;
    // An Insecure outcome discards both the location and the answer even while pushing, so no
    // session is recorded to end later.
    HandleWhipOfferReply(shared_, refused);
    EXPECT_TRUE(shared_.whip.location.empty());
    EXPECT_TRUE(shared_.whip.pendingAnswer.empty());
}

TEST_F(WhipPushReplyTest, ASessionOfARunningPushIsKeptUntilItEnds) {
    shared_.whip.pushing = true;
    HandleWhipOfferReply(shared_, Created(server_.Url("/whip/session/8")));
    EXPECT_EQ(shared_.whip.location, server_.Url("/whip/session/8"));
    EXPECT_EQ(shared_.whip.pendingAnswer, "v=0\r\n");

    // EndWhipSession sends the DELETE to the stored location and clears the location once it is
    // done.
    EndWhipSession(shared_, 5s);
    const auto deletes = SeenWithMethod("DELETE");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].path, "/whip/session/8");
    EXPECT_TRUE(shared_.whip.location.empty());
}

} // namespace
} // namespace velanti::app

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
