// Who gets /metrics and /healthz, and what /healthz says in each state of the node.
#include "metrics/ops_routes.h"

#include <gtest/gtest.h>

namespace velanti::platform::testing {

namespace http = boost::beast::http;
namespace net = boost::asio;

namespace {

http::request_header<> Request(http::verb method, const char* target) {
    http::request_header<> r;
    r.method(method);
    r.target(target);
    r.version(11);
    return r;
}

} // namespace

TEST(OpsRoutes, AnswersOnlyItsTargetsAndOnlyToAllowedAddresses) {
    OpsRoutes::Health health = OpsRoutes::Health::Serving;
    std::string error;
    auto ops = OpsRoutes::Make(
        {"10.0.0.7", "fd00::7"},
        {[] { return std::string("velanti_links_open 3\n"); }, [&health] { return health; }},
        error);
    ASSERT_TRUE(ops) << error;
    struct Case {
        http::verb method;
        const char* target;
        const char* from;
        unsigned status; // 0: not a route of these; the session serves it as before
        const char* body;
    };
    const Case cases[] = {
        {http::verb::get, "/metrics", "127.0.0.1", 200, "velanti_links_open 3\n"},
        {http::verb::get, "/metrics?x=1", "::1", 200, "velanti_links_open 3\n"},
        {http::verb::get, "/healthz", "10.0.0.7", 200, "serving\n"},
        {http::verb::get, "/healthz", "::ffff:10.0.0.7", 200, "serving\n"},
        {http::verb::get, "/metrics", "fd00::7", 200, "velanti_links_open 3\n"},
        {http::verb::get, "/metrics", "10.0.0.8", 403, "Forbidden\n"},
        {http::verb::get, "/healthz", "192.168.1.1", 403, "Forbidden\n"},
        {http::verb::post, "/metrics", "127.0.0.1", 405, "Method Not Allowed\n"},
        {http::verb::head, "/healthz", "127.0.0.1", 200, ""},
        {http::verb::get, "/", "127.0.0.1", 0, ""},
        {http::verb::get, "/metricsx", "127.0.0.1", 0, ""},
        {http::verb::get, "/index.html", "10.0.0.8", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " from " + c.from);
        const auto answer = ops->Answer(Request(c.method, c.target), net::ip::make_address(c.from));
        ASSERT_EQ(answer.has_value(), c.status != 0);
        if (!answer)
            continue;
        EXPECT_EQ(answer->result_int(), c.status);
        EXPECT_EQ(answer->body(), c.body);
    }
    const std::pair<OpsRoutes::Health, unsigned> states[] = {
        {OpsRoutes::Health::Starting, 503},
        {OpsRoutes::Health::Serving, 200},
        {OpsRoutes::Health::Stopping, 503},
    };
    for (const auto& [state, status] : states) {
        health = state;
        const auto answer =
            ops->Answer(Request(http::verb::get, "/healthz"), net::ip::make_address("127.0.0.1"));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result_int(), status) << answer->body();
    }
    EXPECT_FALSE(OpsRoutes::Make({"not-an-address"}, {}, error));
    EXPECT_NE(error.find("not-an-address"), std::string::npos);
}

} // namespace velanti::platform::testing
