// Keys and hand-made tokens for the access-token tests. Key pairs are made with the openssl
// program in a temporary directory; the hand-made tokens are signed with OpenSSL's HMAC rather
// than libjwt, so they can hold what the platform's own issuer would never write.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velanti::platform::testing {

class TokenKeys {
public:
    struct Pair {
        std::string privateFile;
        std::string publicFile;
        std::string privatePem;
        std::string publicPem;
    };

    // Makes the directory, the HS256 secret and the key pairs; Valid() says whether that worked.
    TokenKeys();
    ~TokenKeys();
    TokenKeys(const TokenKeys&) = delete;
    TokenKeys& operator=(const TokenKeys&) = delete;

    bool Valid() const { return valid_; }

    std::string secret; // also in secretFile, with a trailing newline as an editor leaves it
    std::string secretFile;
    Pair ec;      // P-256: ES256
    Pair ecOther; // another P-256 key, which the platform does not know
    Pair rsa;     // RSA 2048: RS256
    Pair ecP384;  // refused: ES384 is not taken
    Pair rsa1024; // refused: too short
    std::string dir;

private:
    bool MakePair(const std::string& stem, const std::string& genpkeyArgs, Pair& pair);
    bool valid_ = false;
};

// A test suite whose tests share one TokenKeys, made once per suite; its tests are skipped
// when the keys could not be made.
class TestWithTokenKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() { keys_ = new TokenKeys(); }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    void SetUp() override {
        if (!keys_->Valid())
            GTEST_SKIP() << "the openssl program could not make keys";
    }

    static inline TokenKeys* keys_ = nullptr;
};

std::string ReadWholeFile(const std::string& path);
std::string Base64Url(std::string_view bytes);
// A compact token with exactly this header and these claims, HS256-signed with `key`.
std::string SignHs256(const std::string& headerJson, const std::string& claimsJson,
                      std::string_view key);
// Seconds since the epoch, `offset` seconds from now.
long long UnixTime(long long offset = 0);

} // namespace velanti::platform::testing
