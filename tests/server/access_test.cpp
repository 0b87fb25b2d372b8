// Who may do what on a platform with access tokens, over real sockets: the upgrade answered by
// the token and the Origin, logins and calls held to the token's claims, device lists filtered
// by them, and the limits on links that do nothing or ask for lists too often.
#include "auth/token_issuer.h"
#include "platform_harness.h"
#include "token_keys.h"

#include <gtest/gtest.h>

namespace velanti::platform::testing {
namespace {

using namespace std::chrono_literals;
using Ids = std::set<std::string>;

// Three distinct upper-case device IDs, used for logins, for call targets and as entries in a
// token's call list.
const char* const kDeviceA = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* const kDeviceB = "01020304-0506-0708-090A-0B0C0D0E0F10";
const char* const kDeviceC = "A0A0A0A0-B1B1-C2C2-D3D3-E4E4E4E4E4E4";
// The challenges expected in a 401 answer: the realm alone when no token came, and
// error="invalid_token" added when a token came but failed.
const char* const kUnauthorized = R"(Bearer realm="velanti")";
const char* const kInvalidToken = R"(Bearer realm="velanti", error="invalid_token")";

// Call replies and login results carry the status as a 32-bit number, so it is compared as one.
constexpr auto kNotAllowed = static_cast<std::uint32_t>(Status::NotAllowed);

class PlatformAccess : public TestWithTokenKeys {
protected:
    // Setting authSecretFile is what makes the platform require tokens; tests built on a default
    // Options run without tokens.
    static Options WithTokens() {
        Options o;
        o.authSecretFile = keys_->secretFile;
        return o;
    }

    // A token of the platform's secret; `sub` nullptr for none.
    static std::string Token(const char* sub, std::vector<std::string> calls,
                             std::string secret = "", std::chrono::seconds age = 0s) {
        // Every token lives 60 s from its issue time, now minus `age`, so an age of 120 s gives a
        // token that expired 60 s ago. An empty `secret` means the platform's own, and any other
        // secret yields a signature the platform rejects.
        TokenClaims claims;
        if (sub)
            claims.deviceId = PeerUuid::Parse(sub);
        claims.calls = std::move(calls);
        claims.ttl = 60s;
        std::string error;
        const auto token =
            IssueToken(claims, SigningKey{secret.empty() ? keys_->secret : secret, ""},
                       std::chrono::system_clock::now() - age, error);
        EXPECT_TRUE(token) << error;
        return token.value_or("");
    }
};

// In the reply, offset 40 holds the status, 8 the target ID and 24 a UUID that the callee's
// SIG_CONNECT_REQUEST carries at its offset 8.
Bytes Call(WsClient& caller, const char* target) {
    caller.Send(BuildCall(Id(target)));
    return ExpectRecord(caller, SIG_CALL_REPLY);
}

TEST_F(PlatformAccess, UpgradeIsAnsweredByTheTokenAndTheOrigin) {
    Options o = WithTokens();
    o.allowedOrigins = {"https://viewer.example"};
    RunningPlatform platform(o);
    const std::string good = Token(kDeviceA, {"*"});
    std::string encoded; // the same token with its dots percent-encoded, as a page may send it
    for (const char c : good)
        encoded += c == '.' ? std::string("%2E") : std::string(1, c);
    // An oversized token must be answered 401 invalid_token whether it comes in the header or in
    // the query.
    const std::string huge(64 * 1024, 'A');
    struct Case {
        const char* name;
        UpgradeRequestOptions request;
        unsigned status;
        const char* challenge;
    };
    // One row per upgrade attempt. A 403 carries no challenge: the wrong Origin is refused even
    // with a good token, while the allowed Origin passes with a token in the query.
    const Case cases[] = {
        {"no token", {}, 401, kUnauthorized},
        {"token of another secret", WithBearer(Token(kDeviceA, {}, "not the platform's")), 401,
         kInvalidToken},
        {"expired token", WithBearer(Token(kDeviceA, {}, "", 120s)), 401, kInvalidToken},
        {"not a token", WithBearer("let-me-in"), 401, kInvalidToken},
        {"64 KB token", WithBearer(huge), 401, kInvalidToken},
        {"64 KB token in the query", {"/?access_token=" + huge, {}}, 401, kInvalidToken},
        {"good token", WithBearer(good), 101, ""},
        {"good token in the query, as a browser sends it", {"/?access_token=" + good, {}}, 101, ""},
        {"percent-encoded token in the query",
         {"/signal?v=1&access_token=" + encoded, {}},
         101,
         ""},
        {"good token from an origin not allowed",
         {"/", {{"Authorization", "Bearer " + good}, {"Origin", "https://evil.example"}}},
         403,
         ""},
        {"good token from the allowed origin",
         {"/?access_token=" + good, {{"Origin", "https://viewer.example"}}},
         101,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is a separate upgrade attempt on a fresh connection to the same platform.
        const auto answer = TryUpgrade(platform.Port(), c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.challenge, c.challenge);
    }
    // None of that disturbed the platform.
    auto device = platform.Connect({"/?access_token=" + good, {}});
    EXPECT_EQ(Login(*device, Id(kDeviceA)), 0u);
}

TEST_F(PlatformAccess, WithoutTokensOnlyTheOriginIsChecked) {
    Options o;
    o.allowedOrigins = {"https://viewer.example"};
    RunningPlatform platform(o);
    // Without a secret file no token is needed: a missing Origin and the allowed one get 101, and
    // any other gets 403.
    const std::pair<const char*, unsigned> cases[] = {
        {nullptr, 101}, {"https://viewer.example", 101}, {"https://evil.example", 403}};
    for (const auto& [origin, status] : cases) {
        UpgradeRequestOptions request;
        if (origin)
            request.fields.emplace_back("Origin", origin);
        EXPECT_EQ(TryUpgrade(platform.Port(), request).status, status) << (origin ? origin : "");
    }
}

TEST_F(PlatformAccess, ImpostorIsRefusedWhileTheDeviceStaysOnlineAndKeepsItsCalls) {
    RunningPlatform platform(WithTokens());
    auto device = platform.Connect(WithBearer(Token(kDeviceA, {})));
    ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);

    // A token for another device, a caller's token without `sub`, and the device's own token
    // used for another identity.
    auto impostor = platform.Connect(WithBearer(Token(kDeviceB, {})));
    // A token whose `sub` names device B cannot log in as device A, which is already online.
    EXPECT_EQ(Login(*impostor, Id(kDeviceA)), kNotAllowed);
    // A caller's token has no `sub`, so it cannot log in as any device, even one in its call list.
    auto viewer = platform.Connect(WithBearer(Token(nullptr, {kDeviceA})));
    EXPECT_EQ(Login(*viewer, Id(kDeviceA)), kNotAllowed);
    // Device A's own token cannot log in under another identity.
    auto sameToken = platform.Connect(WithBearer(Token(kDeviceA, {})));
    EXPECT_EQ(Login(*sameToken, Id(kDeviceB)), kNotAllowed);

    // The real device is still the one online and still gets its calls.
    EXPECT_EQ(DeviceList(*viewer), (Ids{kDeviceA}));
    const Bytes reply = Call(*viewer, kDeviceA);
    ASSERT_EQ(ReadU32(reply, 40), 0u);
    // The UUID of the call reply matches the one the real device receives in its connect request.
    EXPECT_EQ(ReadUuid(ExpectRecord(*device, SIG_CONNECT_REQUEST), 8), ReadUuid(reply, 24));
    ExpectNothingPending(*impostor);
}

TEST_F(PlatformAccess, CallsOutsideTheTokenAreRefused) {
    RunningPlatform platform(WithTokens());
    auto a = platform.Connect(WithBearer(Token(kDeviceA, {})));
    auto b = platform.Connect(WithBearer(Token(kDeviceB, {})));
    ASSERT_EQ(Login(*a, Id(kDeviceA)), 0u);
    ASSERT_EQ(Login(*b, Id(kDeviceB)), 0u);
    auto viewer = platform.Connect(WithBearer(Token(nullptr, {kDeviceA})));

    const Bytes refused = Call(*viewer, kDeviceB);
    EXPECT_EQ(ReadU32(refused, 40), kNotAllowed);
    EXPECT_EQ(ReadUuid(refused, 8), Id(kDeviceB));
    // The reply names the refused target and still carries a non-zero UUID.
    EXPECT_FALSE(ReadUuid(refused, 24).IsZero()); // callers adopt it whatever the status
    // A device's own token lets it call nobody.
    EXPECT_EQ(ReadU32(Call(*a, kDeviceB), 40), kNotAllowed);
    ExpectNothingPending(*b);

    // A target in the viewer's call list is allowed: status 0, and device A gets a connect
    // request.
    EXPECT_EQ(ReadU32(Call(*viewer, kDeviceA), 40), 0u);
    ExpectRecord(*a, SIG_CONNECT_REQUEST);
}

TEST_F(PlatformAccess, DeviceListHoldsOnlyWhatTheTokenMayCall) {
    RunningPlatform platform(WithTokens());
    std::vector<std::unique_ptr<WsClient>> devices;
    for (const char* id : {kDeviceA, kDeviceB, kDeviceC}) {
        devices.push_back(platform.Connect(WithBearer(Token(id, {}))));
        ASSERT_EQ(Login(*devices.back(), Id(id)), 0u);
    }
    struct Case {
        const char* name;
        const char* sub;
        std::vector<std::string> calls;
        Ids listed;
    };
    // A lower-case ID still matches device B, so IDs compare without regard to case. An offline
    // device in the list adds nothing, and a device's own token, with no calls, sees an empty
    // list.
    const Case cases[] = {
        {"two of three", nullptr, {kDeviceA, kDeviceC}, {kDeviceA, kDeviceC}},
        {"all", nullptr, {"*"}, {kDeviceA, kDeviceB, kDeviceC}},
        {"lower-case ID", nullptr, {"01020304-0506-0708-090a-0b0c0d0e0f10"}, {kDeviceB}},
        {"an offline device", nullptr, {"FFFFFFFF-0000-0000-0000-000000000001"}, {}},
        {"a device's own token", kDeviceA, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto viewer = platform.Connect(WithBearer(Token(c.sub, c.calls)));
        EXPECT_EQ(DeviceList(*viewer), c.listed);
    }
}

TEST_F(PlatformAccess, LinksThatNeitherLogInNorCallAreClosedUnlessTheyHoldAToken) {
    struct Case {
        const char* name;
        bool withTokens;
        const char* action; // "login", "call" or nullptr
        bool closed;
    };
    // Only the link with neither a login, a call nor a token is closed within 1 s of a 300 ms
    // loginTimeout.
    const Case cases[] = {
        {"idle without a token", false, nullptr, true},
        {"logged in", false, "login", false},
        {"called", false, "call", false},
        {"idle with a token", true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = c.withTokens ? WithTokens() : Options{};
        o.loginTimeout = 300ms;
        RunningPlatform platform(o);
        auto link = platform.Connect(c.withTokens ? WithBearer(Token(nullptr, {"*"}))
                                                  : UpgradeRequestOptions{});
        const std::string action = c.action ? c.action : "";
        if (action == "login") {
            ASSERT_EQ(Login(*link, Id(kDeviceA)), 0u);
        } else if (action == "call") {
            // No device is online on this fresh platform, so the call ends as TargetOffline; the
            // call still counts as activity.
            ASSERT_EQ(ReadU32(Call(*link, kDeviceA), 40),
                      static_cast<std::uint32_t>(Status::TargetOffline));
        }
        EXPECT_EQ(link->WaitClosed(1s), c.closed);
    }
}

TEST_F(PlatformAccess, DeviceListsBeyondTheLinksBudgetAreDropped) {
    Options o;
    // Two lists may be asked at once and the budget refills over a minute, so the third request in
    // a row gets no answer within 500 ms.
    o.listBurst = 2;
    o.listRefill = std::chrono::minutes(1);
    RunningPlatform platform(o);
    auto device = platform.Connect();
    ASSERT_EQ(Login(*device, Id(kDeviceA)), 0u);
    EXPECT_EQ(DeviceList(*device), (Ids{kDeviceA}));
    EXPECT_EQ(DeviceList(*device), (Ids{kDeviceA}));
    device->Send(BuildDeviceListQuery());
    EXPECT_FALSE(device->Receive(500ms));
    // The link itself stays and its other requests are answered.
    EXPECT_EQ(Login(*device, Id(kDeviceA)), 0u);
    // The budget is per link.
    auto other = platform.Connect();
    // A new link starts with its own full budget, so its first list is answered.
    EXPECT_EQ(DeviceList(*other), (Ids{kDeviceA}));
}

} // namespace
} // namespace velanti::platform::testing
