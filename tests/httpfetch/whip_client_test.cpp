// The WHIP client's HTTP half: Link header parsing, the outcomes of offers, OPTIONS and DELETE
// against a local server, the token on every request to the endpoint's origin, on none to
// another origin, and in no log text.
#include "local_http_server.h"
#include "whip/request_target.h"
#include "whip/whip_client.h"

#include "httpfetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;
using namespace velanti::whip;

namespace {

// The cases show which links are kept. Parameter names and rel match in any case, quoted values
// are unescaped, and the first of repeated parameters counts. rel may list several relations.
// Links with other schemes, with a non-password credential type, or with broken brackets or quotes
// are dropped, and later well-formed links are still taken.
TEST(IceServerLinks, OnlyWellFormedIceServerLinksAreTaken) {
    struct Case {
        const char* name;
        std::vector<std::string> values;
        std::vector<IceServer> expected;
    };
    const Case cases[] = {
        {"stun without credentials",
         {R"(<stun:stun.example.net:3478>; rel="ice-server")"},
         {{"stun:stun.example.net:3478", "", ""}}},
        {"turn with credentials, odd case and spacing",
         {R"(  <turn:t.example.net?transport=udp> ;REL="ice-server" ; username="u\"1";)"
          R"( credential="p,a;s>s"; credential-type="password" )"},
         {{"turn:t.example.net?transport=udp", "u\"1", "p,a;s>s"}}},
        {"several links in one line, other relations skipped",
         {R"(<https://example.net/x>; rel="next", <turns:t.example.net:443>; rel="ice-server";)"
          R"( username=u; credential=c, <stun:s.example.net>; rel="preload ice-server")"},
         {{"turns:t.example.net:443", "u", "c"}, {"stun:s.example.net", "", ""}}},
        {"first parameter wins",
         {R"(<turn:t>; rel="ice-server"; username="a"; username="b"; credential="c")"},
         {{"turn:t", "a", "c"}}},
        {"schemes and credential types that cannot be used",
         {R"(<http://x>; rel="ice-server", <stun:>; rel="ice-server")",
          R"(<turn:t>; rel="ice-server"; credential-type="oauth"; credential="tok")"},
         {}},
        {"broken links are skipped, later ones kept",
         {R"(<stun:a; rel="ice-server")", R"(<stun:b>; rel="ice-server; <stun:c>)",
          R"(stun:d; rel="ice-server", <stun:e>; rel=ice-server)"},
         {{"stun:e", "", ""}}},
        {"empty and blank values", {"", "   ", ","}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<IceServer> got = ParseIceServerLinks(c.values);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].url, c.expected[i].url);
            EXPECT_EQ(got[i].username, c.expected[i].username);
            EXPECT_EQ(got[i].credential, c.expected[i].credential);
        }
    }
    // Fifty valid links with 20 as the second argument yield 20, so that argument caps how many
    // servers are returned.
    const std::vector<std::string> many(50, R"(<stun:s>; rel="ice-server")");
    EXPECT_EQ(ParseIceServerLinks(many, 20).size(), 20u);
}

class WhipClient : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(libFetch_curl_init(), 0); }
    void TearDown() override { libFetch_curl_Deinit(); }

    // Starts one asynchronous request and blocks for its Reply for up to 15 s. start must return 0
    // when the request has been queued.
    template <typename Start> Reply Run(Start start) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        // The callback holds its own shared_ptr to the promise, so the promise outlives this stack
        // frame on the callback's side.
        EXPECT_EQ(start([promise](const Reply& reply) { promise->set_value(reply); }), 0);
        EXPECT_EQ(future.wait_for(15s), std::future_status::ready);
        return future.get();
    }

    httpfetch::testing::LocalHttpServer server_;
    const std::string token_ = "s3cret-token";
};

// Maps each status to an outcome. 201 gives Done, a 307 followed to a 200 gives NotCreated, and
// 404 gives Refused. Only Done carries an answer, and Describe never shows the token or the ICE
// credential "pass".
TEST_F(WhipClient, OfferOutcomesFollowTheStatus) {
    struct Case {
        const char* path;
        Outcome outcome;
        int status;
    };
    const Case cases[] = {
        {"/resources/create", Outcome::Done, 201},
        {"/moved/307", Outcome::NotCreated, 200}, // followed to /echo, which answers 200
        {"/missing", Outcome::Refused, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Reply reply = Run([&](Done done) {
            return PostOffer({server_.Url(c.path), token_}, "v=0\r\n", std::move(done));
        });
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.answer.empty(), c.outcome != Outcome::Done) << "never an answer but 201";
        const std::string line = Describe("offer", reply);
        EXPECT_EQ(line.find(token_), std::string::npos) << line;
        EXPECT_EQ(line.find("pass"), std::string::npos) << line;
    }
    const Reply created = Run([&](Done done) {
        return PostOffer({server_.Url("/resources/create"), token_}, "v=0\r\n", std::move(done));
    });
    EXPECT_EQ(created.answer, "created");
    EXPECT_EQ(created.location, server_.Url("/session/7"));
    ASSERT_EQ(created.iceServers.size(), 2u);
    EXPECT_EQ(created.iceServers[1].credential, "pass");

    // Every recorded request carries the bearer token, including the one after the same-origin
    // redirect. Each POST is sent as application/sdp.
    for (const auto& request : server_.Requests()) {
        EXPECT_EQ(request.headers.at("authorization"), "Bearer " + token_) << request.path;
        if (request.method == "POST") {
            EXPECT_EQ(request.headers.at("content-type"), "application/sdp");
        }
    }
}

TEST_F(WhipClient, AnAnswerLargerThanTheReplyLimitIsNotTaken) {
    // A limit of 6 against the 7-byte "created" answer leads to TooLarge with status 0, and
    // neither the answer nor the location is kept.
    ASSERT_EQ(libFetch_SetReplyLimit(6), 0); // "created" is 7 bytes
    const Reply reply = Run([&](Done done) {
        return PostOffer({server_.Url("/resources/create"), token_}, "v=0\r\n", std::move(done));
    });
    EXPECT_EQ(reply.outcome, Outcome::TooLarge);
    EXPECT_EQ(reply.status, 0);
    EXPECT_TRUE(reply.answer.empty());
    EXPECT_TRUE(reply.location.empty());
    EXPECT_EQ(Describe("offer", reply),
              "offer: reply too large (" LIBFETCH_ERROR_REPLY_TOO_LARGE ")");
}

// The OPTIONS request carries the token. The DELETE with an empty token sends no Authorization
// header and gets 404. Port 1 on loopback is expected to refuse the connection, which gives
// NoReply with an error text and leaves no record on server_.
TEST_F(WhipClient, OptionsAndDeleteCarryTheTokenAndReportTheirStatus) {
    const Reply options = Run([&](Done done) {
        return QueryIceServers({server_.Url("/hello"), token_}, done);
    });
    EXPECT_EQ(options.outcome, Outcome::Done);
    const Reply deleted = Run([&](Done done) {
        return DeleteSession({server_.Url("/whip"), ""}, server_.Url("/missing"), done);
    });
    EXPECT_EQ(deleted.outcome, Outcome::Refused);
    EXPECT_EQ(deleted.status, 404);
    const Reply nobody = Run([&](Done done) {
        return DeleteSession({"http://127.0.0.1:1/whip", token_}, "http://127.0.0.1:1/session/1",
                             done);
    });
    EXPECT_EQ(nobody.outcome, Outcome::NoReply);
    EXPECT_FALSE(nobody.error.empty());

    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "OPTIONS");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer " + token_);
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].headers.count("authorization"), 0u) << "no token, no header";
}

// The origin compares scheme and host in any case, and 80 and 443 match an absent port. A
// different port, host or scheme drops the token. From an https endpoint, every non-https target
// is refused, whether http, ftp or relative, and so is any target from an empty endpoint.
TEST(WhipRequestTarget, TheTokenStaysWithTheEndpointsOriginAndHttpsNeverFallsToHttp) {
    struct Case {
        const char* endpoint;
        const char* target;
        TargetRule rule;
    };
    const Case cases[] = {
        {"http://h:8080/whip", "http://h:8080/session/1", TargetRule::WithToken},
        {"https://Ingest.Example/whip", "HTTPS://ingest.example:443/s/1", TargetRule::WithToken},
        {"http://h/whip", "http://h:80/s", TargetRule::WithToken},
        {"http://h:8080/whip", "http://h:8081/s", TargetRule::WithoutToken},
        {"http://h/whip", "http://other/s", TargetRule::WithoutToken},
        {"http://h/whip", "https://h/s", TargetRule::WithoutToken},
        {"https://h/whip", "https://media.other:8443/s", TargetRule::WithoutToken},
        {"https://h/whip", "http://h/s", TargetRule::Refused},
        {"https://h:8443/whip", "http://h:8443/s", TargetRule::Refused},
        {"https://h/whip", "ftp://h/s", TargetRule::Refused},
        {"https://h/whip", "/relative/s", TargetRule::Refused},
        {"", "http://h/s", TargetRule::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " -> " + c.target);
        EXPECT_EQ(RuleForTarget(c.endpoint, c.target), c.rule);
    }
}

// The location query makes the server return the media server's URL as Location. A DELETE there
// goes without the token, while a DELETE to server_'s own origin keeps it.
TEST_F(WhipClient, ASessionOnAnotherOriginIsDeletedWithoutTheToken) {
    httpfetch::testing::LocalHttpServer media; // another port: another origin
    const Endpoint endpoint{server_.Url("/whip"), token_};
    const Reply created = Run([&](Done done) {
        return PostOffer(
            {server_.Url("/resources/create?location=" + media.Url("/session/3")), token_},
            "v=0\r\n", std::move(done));
    });
    ASSERT_EQ(created.outcome, Outcome::Done);
    EXPECT_EQ(created.location, media.Url("/session/3"));

    const Reply elsewhere =
        Run([&](Done done) { return DeleteSession(endpoint, created.location, done); });
    EXPECT_EQ(elsewhere.status, 404) << "the test server knows no sessions";
    const Reply home =
        Run([&](Done done) { return DeleteSession(endpoint, server_.Url("/session/4"), done); });
    EXPECT_EQ(home.status, 404);

    ASSERT_EQ(media.Requests().size(), 1u);
    EXPECT_EQ(media.Requests()[0].method, "DELETE");
    EXPECT_EQ(media.Requests()[0].headers.count("authorization"), 0u) << "the token left home";
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // server_ saw the POST and then this DELETE; the DELETE to media is not among them.
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer " + token_);
}

TEST_F(WhipClient, AnHttpsSessionIsNeverEndedOverHttp) {
    // The endpoint is https and the session URL is plain http on server_. The client refuses it as
    // Insecure before connecting, so server_ records nothing.
    const Reply refused = Run([&](Done done) {
        return DeleteSession({"https://127.0.0.1:1/whip", token_}, server_.Url("/session/5"), done);
    });
    EXPECT_EQ(refused.outcome, Outcome::Insecure);
    const std::string line = Describe("session delete", refused);
    EXPECT_NE(line.find("refused by the client"), std::string::npos) << line;
    EXPECT_NE(line.find("not an https:// URL"), std::string::npos) << line;
    EXPECT_EQ(line.find(token_), std::string::npos) << line;
    EXPECT_TRUE(server_.Requests().empty()) << "nothing may be sent in the clear";
}

// /slow keeps the offer pending. Once Deinit returns, the callback must already have run with
// Cancelled, since the future is checked with a zero wait.
TEST_F(WhipClient, ShutdownCancelsWithOneCall) {
    auto promise = std::make_shared<std::promise<Reply>>();
    ASSERT_EQ(PostOffer({server_.Url("/slow"), token_}, "v=0",
                        [promise](const Reply& reply) { promise->set_value(reply); }),
              0);
    std::this_thread::sleep_for(200ms);
    libFetch_curl_Deinit();
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(future.get().outcome, Outcome::Cancelled);
}

} // namespace
