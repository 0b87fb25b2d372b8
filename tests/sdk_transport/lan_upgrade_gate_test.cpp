// Who may upgrade to a LAN service: the header fields it reads, the LAN key's proofs and the
// judgement of a whole request head, without sockets.
#include "transport/http_fields.h"
#include "transport/lan_key_proof.h"
#include "transport/lan_upgrade_gate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <jwt.h>
#include <string>

namespace velanti {
namespace {

// The fixed clock every proof in this file is signed and checked against, so expiry and clock-skew
// cases stay the same on every run.
constexpr int64_t kNow = 1800000000;
// A 32-character service key. It is also searched for in refusal reasons to show that the key
// never leaks into them.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// AnswerStatusCode needs the exact "HTTP/1.1 " prefix, exactly three digits and a following space,
// and returns -1 otherwise. So "HTTP/1.1 401" with nothing after the code is refused, while
// "HTTP/1.1 101 " with an empty reason passes.
TEST(HttpFields, StatusCodesFieldsAndBearerTokens) {
    EXPECT_EQ(AnswerStatusCode("HTTP/1.1 401 Unauthorized\r\n\r\n"), 401);
    EXPECT_EQ(AnswerStatusCode("HTTP/1.1 101 "), 101);
    EXPECT_EQ(AnswerStatusCode("HTTP/1.1 40x Bad\r\n"), -1);
    EXPECT_EQ(AnswerStatusCode("HTTP/1.1 4011 Odd\r\n"), -1);
    EXPECT_EQ(AnswerStatusCode("HTTP/1.0 401 Old\r\n"), -1);
    EXPECT_EQ(AnswerStatusCode("HTTP/1.1 401"), -1);

    // The head has a lower-case, tab-led Origin with a trailing space, a field whose name only
    // contains "Origin", and a fake Origin after the blank line. The lookup must stop at the blank
    // line, match whole names only and trim the value.
    const std::string head = "GET / HTTP/1.1\r\nHost: h\r\norigin:\thttp://page.test \r\n"
                             "X-Origin-Like: no\r\n\r\nOrigin: after the head\r\n";
    struct FieldRow {
        const char* name;
        std::optional<std::string_view> expected;
    };
    // Names are matched without regard to case and never by prefix ("Origi"). A name that spans
    // the start line never reaches a field.
    const FieldRow fields[] = {
        {"Origin", "http://page.test"}, // any case, whitespace around the value left out
        {"ORIGIN", "http://page.test"},           {"Host", "h"},
        {"Authorization", std::nullopt},          {"Origi", std::nullopt},
        {"GET / HTTP/1.1\r\nHost", std::nullopt},
    };
    for (const FieldRow& row : fields)
        EXPECT_EQ(FindHeaderField(head, row.name), row.expected) << row.name;
    // The start line is never a field, even when it looks like one.
    EXPECT_EQ(FindHeaderField("Origin: x\r\n\r\n", "Origin"), std::nullopt);

    struct BearerRow {
        const char* value;
        std::optional<std::string_view> token;
    };
    // The scheme is matched in any case and may be followed by several spaces. An empty token, a
    // missing separator, another scheme or a token with an inner space all give nullopt.
    const BearerRow bearers[] = {
        {"Bearer abc.def-_~+/=", "abc.def-_~+/="},
        {"bearer  abc", "abc"},
        {"Bearer", std::nullopt},
        {"Bearer ", std::nullopt},
        {"Bearerabc", std::nullopt},
        {"Basic YWxhZGRpbjpvcGVuc2VzYW1l", std::nullopt},
        {"Bearer abc def", std::nullopt},
    };
    for (const BearerRow& row : bearers)
        EXPECT_EQ(BearerToken(row.value), row.token) << row.value;
}

// A token made with libjwt directly, for the shapes the SDK itself never makes.
std::string MakeToken(jwt_alg_t algorithm, const std::string& key, const char* claims) {
    jwt_t* token = nullptr;
    EXPECT_EQ(jwt_new(&token), 0);
    EXPECT_EQ(jwt_add_grants_json(token, claims), 0);
    EXPECT_EQ(
        jwt_set_alg(token, algorithm,
                    key.empty() ? nullptr : reinterpret_cast<const unsigned char*>(key.data()),
                    static_cast<int>(key.size())),
        0);
    char* encoded = jwt_encode_str(token);
    // A failed encode yields an empty string, which the checker then has to treat as malformed.
    // The C string from libjwt is released with free.
    std::string text = encoded != nullptr ? encoded : "";
    std::free(encoded);
    jwt_free(token);
    return text;
}

// Claims with iat fixed at kNow and a caller-chosen exp, for example Claims(kNow + 60).
std::string Claims(int64_t expiry) {
    return "{\"iat\":" + std::to_string(kNow) + ",\"exp\":" + std::to_string(expiry) + "}";
}

// The rows pin the limits. A proof made 90 s before kNow still passes and one made 91 s before is
// Expired. A proof stamped 30 s ahead passes and 31 s ahead is TooFarAhead. An exp a day away is
// also TooFarAhead, so a long-lived token cannot stand in for a fresh proof.
TEST(LanKeyProof, OnlyAFreshHs256ProofOfTheKeyPasses) {
    struct Row {
        const char* name;
        std::string proof;
        LanProofCheck expected;
    };
    const std::string valid = Claims(kNow + 60);
    // Only HS256 with the service key verifies. The wrong key, alg none and HS512 with the right
    // key all give NotVerified. A textual exp counts as Expired, a missing exp gives NoExpiry, and
    // garbage, empty or 64 KB input gives Malformed.
    const Row rows[] = {
        {"made by the client now", SignLanKeyProof(kKey, kNow), LanProofCheck::Valid},
        {"made a minute ago", SignLanKeyProof(kKey, kNow - 60), LanProofCheck::Valid},
        {"expired, within the leeway", SignLanKeyProof(kKey, kNow - 90), LanProofCheck::Valid},
        {"expired beyond the leeway", SignLanKeyProof(kKey, kNow - 91), LanProofCheck::Expired},
        {"made by a clock 30 s ahead", SignLanKeyProof(kKey, kNow + 30), LanProofCheck::Valid},
        {"made by a clock 31 s ahead", SignLanKeyProof(kKey, kNow + 31),
         LanProofCheck::TooFarAhead},
        {"another key", SignLanKeyProof("another key", kNow), LanProofCheck::NotVerified},
        {"alg none", MakeToken(JWT_ALG_NONE, "", valid.c_str()), LanProofCheck::NotVerified},
        {"HS512 with the key", MakeToken(JWT_ALG_HS512, kKey, valid.c_str()),
         LanProofCheck::NotVerified},
        {"no expiry", MakeToken(JWT_ALG_HS256, kKey, "{\"iat\":1800000000}"),
         LanProofCheck::NoExpiry},
        {"expiry as text", MakeToken(JWT_ALG_HS256, kKey, "{\"exp\":\"1800000060\"}"),
         LanProofCheck::Expired},
        {"a lasting credential", MakeToken(JWT_ALG_HS256, kKey, Claims(kNow + 86400).c_str()),
         LanProofCheck::TooFarAhead},
        {"not a token", "abc", LanProofCheck::Malformed},
        {"empty", "", LanProofCheck::Malformed},
        {"64 KB", std::string(65536, 'a'), LanProofCheck::Malformed},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CheckLanKeyProof(row.proof, kKey, kNow), row.expected) << row.name;
    // With no key there is nothing to prove, so signing returns an empty string.
    EXPECT_EQ(SignLanKeyProof("", kNow), "");
}

// A complete WebSocket upgrade head. extraLines adds fields before the closing blank line, and
// version replaces the Sec-WebSocket-Version value, so "8" makes it no valid upgrade.
std::string Request(const std::string& extraLines, const std::string& version = "13") {
    return "GET / HTTP/1.1\r\nHost: 192.168.1.20:5000\r\nConnection: Upgrade\r\n"
           "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: " +
           version + "\r\n" + extraLines + "\r\n";
}

// Origin is judged before the key: a browser page is Forbidden even when it carries a valid proof.
// Without a key only the upgrade itself is checked. With a key, a missing Authorization gives a
// bare 401. A wrong proof, the raw key or another scheme gives a 401 with error="invalid_token".
TEST(LanUpgradeGate, JudgesOriginThenTheKeyProof) {
    const std::string proof = SignLanKeyProof(kKey, kNow);
    const std::string wrong = SignLanKeyProof("another key", kNow);
    const std::string bare401 =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"velanti\"\r\n\r\n";
    const std::string invalid401 = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer "
                                   "realm=\"velanti\", error=\"invalid_token\"\r\n\r\n";
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\n\r\n";
    const std::string badRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
    struct Row {
        const char* name;
        const char* key; // the service's
        std::string head;
        LanUpgradeVerdict verdict;
        std::string answer; // of a refusal
    };
    const Row rows[] = {
        {"no key, native client", "", Request(""), LanUpgradeVerdict::Accept, ""},
        {"no key, browser page", "", Request("Origin: http://page.test\r\n"),
         LanUpgradeVerdict::Forbidden, forbidden},
        {"no key, not an upgrade", "", Request("", "8"), LanUpgradeVerdict::BadRequest, badRequest},
        {"key, proof", kKey, Request("Authorization: Bearer " + proof + "\r\n"),
         LanUpgradeVerdict::Accept, ""},
        {"key, proof in any spelling", kKey, Request("authorization: bearer " + proof + "\r\n"),
         LanUpgradeVerdict::Accept, ""},
        {"key, no proof", kKey, Request(""), LanUpgradeVerdict::Unauthorized, bare401},
        {"key, proof of another key", kKey, Request("Authorization: Bearer " + wrong + "\r\n"),
         LanUpgradeVerdict::Unauthorized, invalid401},
        {"key, the key itself", kKey,
         Request(std::string("Authorization: Bearer ") + kKey + "\r\n"),
         LanUpgradeVerdict::Unauthorized, invalid401},
        {"key, another scheme", kKey, Request("Authorization: Basic YTpi\r\n"),
         LanUpgradeVerdict::Unauthorized, invalid401},
        {"key, browser page with a proof", kKey,
         Request("Origin: http://page.test\r\nAuthorization: Bearer " + proof + "\r\n"),
         LanUpgradeVerdict::Forbidden, forbidden},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LanUpgradeDecision decision = JudgeLanUpgrade(row.head, row.key, kNow);
        EXPECT_EQ(decision.verdict, row.verdict);
        // An accepted upgrade hands back the client's Sec-WebSocket-Key, needed to build the
        // accept answer.
        if (row.verdict == LanUpgradeVerdict::Accept) {
            EXPECT_EQ(decision.key, "dGhlIHNhbXBsZSBub25jZQ==");
        } else {
            EXPECT_EQ(LanUpgradeRefusal(decision), row.answer);
            // A refusal reason must never contain the service key, even when the client sent the
            // key itself as the token.
            EXPECT_EQ(std::string(decision.reason).find(kKey), std::string::npos);
        }
    }
}

} // namespace
} // namespace velanti
