// Access tokens as the platform checks them: the signature with the key's one algorithm, and
// the claims (exp, nbf, aud, sub, calls), for tokens from the platform's own issuer and tokens
// made by hand that the issuer would never write.
#include "auth/token_issuer.h"
#include "auth/token_verifier.h"
#include "token_keys.h"

#include <gtest/gtest.h>

#include <functional>

namespace velanti::platform::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

const char* const kDeviceA = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* const kDeviceB = "01020304-0506-0708-090A-0B0C0D0E0F10";

class TokenVerification : public TestWithTokenKeys {
protected:
    // Make signals refusal with a null result and a reason in error; the expectation logs the
    // reason, and callers still assert on the pointer.
    static std::unique_ptr<TokenVerifier> Verifier(TokenVerifier::Keys k) {
        std::string error;
        auto v = TokenVerifier::Make(std::move(k), error);
        EXPECT_TRUE(v) << error;
        return v;
    }

    // A failed issue is reported by the expectation and then yields an empty token, which the
    // verifier refuses in turn.
    static std::string Issue(const TokenClaims& claims, const SigningKey& key,
                             Clock::time_point at = Clock::now()) {
        std::string error;
        const auto token = IssueToken(claims, key, at, error);
        EXPECT_TRUE(token) << error;
        return token.value_or("");
    }
};

TEST_F(TokenVerification, AcceptsOnlyWellSignedCurrentTokensForTheRightAudience) {
    const auto& k = *keys_;
    // Keys are the HS256 secret, a public-key PEM and a required audience; the key kinds given
    // decide which algorithms are accepted.
    const TokenVerifier::Keys secretOnly{k.secret, "", ""};
    const TokenVerifier::Keys ecOnly{"", k.ec.publicPem, ""};
    const TokenVerifier::Keys rsaOnly{"", k.rsa.publicPem, ""};
    const TokenVerifier::Keys both{k.secret, k.ec.publicPem, ""};
    const TokenVerifier::Keys withAudience{k.secret, "", "north"};
    const SigningKey hs{k.secret, ""};
    const SigningKey es{"", k.ec.privatePem};
    const SigningKey rs{"", k.rsa.privatePem};

    TokenClaims device;
    device.deviceId = PeerUuid::Parse(kDeviceA);
    device.ttl = 60s;
    auto claimsWith = [&](std::function<void(TokenClaims&)> change) {
        TokenClaims c = device;
        change(c);
        return c;
    };
    // Hand-made parts for SignHs256 cases; validClaims names device A and expires 60 s from now.
    const std::string header = R"({"alg":"HS256","typ":"JWT"})";
    const std::string validClaims =
        R"({"sub":")" + std::string(kDeviceA) + R"(","exp":)" + std::to_string(UnixTime(60)) + "}";
    const std::string good = Issue(device, hs);

    struct Case {
        const char* name;
        TokenVerifier::Keys keys;
        std::string token;
        const char* refusal; // nullptr: accepted
    };
    // Algorithm confusion, an HS256 token keyed with the public PEM, is refused on a
    // public-key-only platform for its algorithm, and with both keys by the real secret's
    // signature check. The leeway cases bound the tolerance: issued 95 s ago with a 60 s lifetime,
    // exp is 35 s past and refused, issued 80 s ago it is 20 s past and accepted, and nbf 45 s
    // ahead is refused while 15 s ahead is accepted, so the leeway lies between 20 and 35 s.
    const Case cases[] = {
        {"HS256 with the secret", secretOnly, good, nullptr},
        {"ES256 with a P-256 public key", ecOnly, Issue(device, es), nullptr},
        {"RS256 with an RSA public key", rsaOnly, Issue(device, rs), nullptr},
        {"either key of a platform with both", both, Issue(device, es), nullptr},
        {"HS256 on a platform with both", both, good, nullptr},
        {"another secret", secretOnly, Issue(device, SigningKey{"another secret", ""}),
         "bad signature"},
        {"ES256 signed by another key", ecOnly, Issue(device, SigningKey{"", k.ecOther.privatePem}),
         "bad signature"},
        {"RS256 on a P-256 platform", ecOnly, Issue(device, rs),
         "algorithm not accepted with the configured keys"},
        {"HS256 with the public key as its secret", ecOnly,
         SignHs256(header, validClaims, k.ec.publicPem),
         "algorithm not accepted with the configured keys"},
        {"HS256 with the public key as its secret, platform with both", both,
         SignHs256(header, validClaims, k.ec.publicPem), "bad signature"},
        {"alg none", secretOnly,
         Base64Url(R"({"alg":"none"})") + "." + Base64Url(validClaims) + ".",
         "unsigned token (alg none)"},
        {"HS384", secretOnly, SignHs256(R"({"alg":"HS384"})", validClaims, k.secret),
         "algorithm not accepted with the configured keys"},
        {"signature cut off", secretOnly, good.substr(0, good.rfind('.') + 1), "bad signature"},
        {"expired", secretOnly, Issue(device, hs, Clock::now() - 95s), "expired"},
        {"expired within the leeway", secretOnly, Issue(device, hs, Clock::now() - 80s), nullptr},
        {"not yet valid", secretOnly,
         Issue(claimsWith([](TokenClaims& c) { c.notBefore = Clock::now() + 45s; }), hs),
         "not yet valid"},
        {"not yet valid within the leeway", secretOnly,
         Issue(claimsWith([](TokenClaims& c) { c.notBefore = Clock::now() + 15s; }), hs), nullptr},
        {"no exp", secretOnly,
         SignHs256(header, R"({"sub":")" + std::string(kDeviceA) + R"("})", k.secret),
         "no expiry (exp)"},
        {"exp not a number", secretOnly, SignHs256(header, R"({"exp":"soon"})", k.secret),
         "no expiry (exp)"},
        {"audience required, none given", withAudience, good, "wrong audience"},
        {"wrong audience", withAudience,
         Issue(claimsWith([](TokenClaims& c) { c.audience = "south"; }), hs), "wrong audience"},
        {"right audience", withAudience,
         Issue(claimsWith([](TokenClaims& c) { c.audience = "north"; }), hs), nullptr},
        {"audience among several", withAudience,
         SignHs256(header,
                   R"({"aud":["south","north"],"exp":)" + std::to_string(UnixTime(60)) + "}",
                   k.secret),
         nullptr},
        {"sub not a device ID", secretOnly,
         SignHs256(header, R"({"sub":"admin","exp":)" + std::to_string(UnixTime(60)) + "}",
                   k.secret),
         "sub is not a device ID"},
        {"calls not a list", secretOnly,
         SignHs256(header, R"({"calls":"*","exp":)" + std::to_string(UnixTime(60)) + "}", k.secret),
         "calls is not a list of device IDs"},
        {"malformed: one segment", secretOnly, "abc", "malformed token"},
        {"malformed: text after the token", secretOnly, good + " x", "malformed token"},
        {"malformed: NUL inside", secretOnly, good + std::string(1, '\0') + "x", "malformed token"},
        {"malformed: header not JSON", secretOnly, Base64Url("{alg") + ".e30.c2ln",
         "malformed token header"},
        {"malformed: claims not an object", secretOnly, SignHs256(header, "[1]", k.secret),
         "malformed claims"},
        {"64 KB", secretOnly, std::string(64 * 1024, 'A'), "token too large"},
        {"empty", secretOnly, "", "malformed token"},
    };
    // Each case gets its own verifier, and refusals are compared as exact texts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto verifier = Verifier(c.keys);
        ASSERT_TRUE(verifier);
        const auto verdict = verifier->Verify(c.token, Clock::now());
        if (c.refusal) {
            EXPECT_FALSE(verdict.grants);
            EXPECT_STREQ(verdict.refusal, c.refusal);
        } else {
            ASSERT_TRUE(verdict.grants) << verdict.refusal;
            // fromToken marks grants that came from a verified token rather than from
            // Grants::Anyone.
            EXPECT_TRUE(verdict.grants->fromToken);
        }
    }
}

TEST_F(TokenVerification, ClaimsBecomeTheLinksGrants) {
    const auto verifier = Verifier({keys_->secret, "", ""});
    ASSERT_TRUE(verifier);
    const SigningKey hs{keys_->secret, ""};
    const PeerUuid a = *PeerUuid::Parse(kDeviceA);
    const PeerUuid b = *PeerUuid::Parse(kDeviceB);
    struct Case {
        const char* name;
        TokenClaims claims;
        bool mayLogInAsA, mayLogInAsB, mayCallA, mayCallB;
    };
    // sub allows logging in as that device only; calls allows calling the listed devices, matching
    // IDs in either case, and "*" allows calling any device; a device token allows calling no
    // device unless it is listed.
    const Case cases[] = {
        {"device", {a, {}, 60s, "", {}}, true, false, false, false},
        {"viewer of one device, lower-case ID",
         {std::nullopt, {"01020304-0506-0708-090a-0b0c0d0e0f10"}, 60s, "", {}},
         false,
         false,
         false,
         true},
        {"viewer of all", {std::nullopt, {"*"}, 60s, "", {}}, false, false, true, true},
        {"device that calls another", {a, {kDeviceB}, 60s, "", {}}, true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto token = IssueToken(c.claims, hs, Clock::now(), error);
        ASSERT_TRUE(token) << error;
        const auto verdict = verifier->Verify(*token, Clock::now());
        ASSERT_TRUE(verdict.grants) << verdict.refusal;
        EXPECT_EQ(verdict.grants->MayLogInAs(a), c.mayLogInAsA);
        EXPECT_EQ(verdict.grants->MayLogInAs(b), c.mayLogInAsB);
        EXPECT_EQ(verdict.grants->MayCall(a), c.mayCallA);
        EXPECT_EQ(verdict.grants->MayCall(b), c.mayCallB);
    }
    // Without tokens a link may do anything.
    EXPECT_TRUE(Grants::Anyone().MayLogInAs(a) && Grants::Anyone().MayCall(b));
}

TEST_F(TokenVerification, RefusesKeysThatCannotPinAnAlgorithm) {
    struct Case {
        const char* name;
        TokenVerifier::Keys keys;
        const char* error;
    };
    // Make refuses keys that cannot fix one algorithm: none at all, a P-384 EC key, RSA under 2048
    // bits, or a PEM that is not a public key.
    const Case cases[] = {
        {"no key", {"", "", ""}, "no key to check access tokens with"},
        {"P-384 key", {"", keys_->ecP384.publicPem, ""}, "EC key not on the P-256 curve (ES256)"},
        {"RSA 1024", {"", keys_->rsa1024.publicPem, ""}, "RSA key shorter than 2048 bits"},
        {"private key given as the public one",
         {"", keys_->ec.privatePem, ""},
         "not a PEM public key"},
        {"not PEM", {"", "secret", ""}, "not a PEM public key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(TokenVerifier::Make(c.keys, error));
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace velanti::platform::testing
