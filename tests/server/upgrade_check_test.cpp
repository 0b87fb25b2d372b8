// Where an upgrade request carries its access token (RFC 6750 sections 2.1 and 2.3) and how
// the presentation itself can be at fault.
#include "auth/upgrade_check.h"

#include <gtest/gtest.h>

namespace velanti::platform::testing {
namespace {

namespace http = boost::beast::http;

// A token comes from a Bearer Authorization header or the access_token query parameter. The scheme
// is matched in any case; another scheme or a bare "Bearer" is no token and not malformed. A bad
// percent escape yields an empty token with malformed set. When the token is presented twice, in
// two headers or in both places, malformed is set and one value is still returned: "b" from two
// headers, "a" from the query over the header. The parameter name must match whole, and the
// fragment is not part of the value.
TEST(PresentedToken, ReadsTheHeaderOrTheQueryOnceEach) {
    struct Case {
        const char* name;
        const char* target;
        std::vector<const char*> authorization;
        std::optional<std::string> token;
        bool malformed;
    };
    const Case cases[] = {
        {"none", "/", {}, std::nullopt, false},
        {"bearer header", "/", {"Bearer abc.def.ghi"}, "abc.def.ghi", false},
        {"scheme in any case, several spaces", "/", {"bEARER   abc.def.ghi"}, "abc.def.ghi", false},
        {"another scheme is no token", "/", {"Basic dXNlcjpwYXNz"}, std::nullopt, false},
        {"scheme without a token", "/", {"Bearer"}, std::nullopt, false},
        {"query", "/ws?x=1&access_token=abc.def.ghi&y", {}, "abc.def.ghi", false},
        {"query, percent-encoded", "/?access_token=abc%2Edef%2eghi", {}, "abc.def.ghi", false},
        {"query, bad escape", "/?access_token=abc%2", {}, "", true},
        {"query, not hex", "/?access_token=abc%zz", {}, "", true},
        {"similar name is not the token", "/?my_access_token=abc", {}, std::nullopt, false},
        {"fragment is not part of it", "/?access_token=abc#def", {}, "abc", false},
        {"header and query", "/?access_token=a", {"Bearer b"}, "a", true},
        {"two headers", "/", {"Bearer a", "Bearer b"}, "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeRequest request;
        request.method(http::verb::get);
        request.target(c.target);
        // insert adds another field instead of replacing, which makes the two-header case
        // possible.
        for (const char* value : c.authorization)
            request.insert(http::field::authorization, value);
        bool malformed = false;
        EXPECT_EQ(PresentedToken(request, malformed), c.token);
        EXPECT_EQ(malformed, c.malformed);
    }
}

TEST(CheckUpgrade, OriginMustBeAllowedExactly) {
    AccessPolicy policy;
    policy.allowedOrigins = {"https://viewer.example"};
    struct Case {
        std::vector<const char*> origins;
        UpgradeVerdict::Outcome outcome;
    };
    using Outcome = UpgradeVerdict::Outcome;
    // Origins are compared as exact strings: no Origin is accepted, while an explicit default
    // port, another scheme, "null", or a second Origin beside an allowed one is refused.
    const Case cases[] = {
        {{}, Outcome::Accept},
        {{"https://viewer.example"}, Outcome::Accept},
        {{"https://viewer.example:443"}, Outcome::Forbidden},
        {{"http://viewer.example"}, Outcome::Forbidden},
        {{"null"}, Outcome::Forbidden},
        {{"https://viewer.example", "https://evil.example"}, Outcome::Forbidden},
    };
    for (const auto& c : cases) {
        UpgradeRequest request;
        for (const char* origin : c.origins)
            request.insert(http::field::origin, origin);
        const auto verdict = CheckUpgrade(request, policy, std::chrono::system_clock::now());
        EXPECT_EQ(verdict.outcome, c.outcome) << (c.origins.empty() ? "" : c.origins.back());
        // No token is involved, so the grants never come from one.
        EXPECT_FALSE(verdict.grants.fromToken);
    }
}

} // namespace
} // namespace velanti::platform::testing
