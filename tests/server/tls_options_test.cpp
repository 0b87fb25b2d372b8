// The wss flags of velanti-platform.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velanti::platform::testing {
namespace {

std::variant<Options, OptionsError> Parse(std::vector<const char*> args) {
    // argv[0] is the program name, so the test rows hold only flags.
    args.insert(args.begin(), "velanti-platform");
    return ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(TlsOptions, PlainOnlyUnlessACertificateIsGiven) {
    // With no flags there is no certificate or key, and the TLS port stays at its default 19443.
    const auto o = std::get<Options>(Parse({}));
    EXPECT_TRUE(o.tlsCert.empty());
    EXPECT_TRUE(o.tlsKey.empty());
    EXPECT_EQ(o.tlsPort, 19443);
}

TEST(TlsOptions, Flags) {
    struct Case {
        std::vector<const char*> args;
        // cert and key are the expected values; for refused rows the port column is not read.
        const char* cert; // expected; nullptr: refused
        const char* key;
        int port;
    };
    // Both "--flag value" and "--flag=value" are taken in any order, and port 0 is accepted; a
    // certificate without its key, either way round, an empty or absent value, and ports outside 0
    // to 65535 are all refused.
    const Case cases[] = {
        {{"--tls-cert", "c.pem", "--tls-key", "k.pem"}, "c.pem", "k.pem", 19443},
        {{"--tls-cert=c.pem", "--tls-key=k.pem", "--tls-port=0"}, "c.pem", "k.pem", 0},
        {{"--tls-key", "k.pem", "--tls-cert", "c.pem", "--tls-port", "443"}, "c.pem", "k.pem", 443},
        {{"--tls-cert", "c.pem"}, nullptr, nullptr, 0}, // a certificate needs its key
        {{"--tls-key", "k.pem"}, nullptr, nullptr, 0},  // and the other way round
        {{"--tls-cert="}, nullptr, nullptr, 0},         // an empty file name
        {{"--tls-cert"}, nullptr, nullptr, 0},          // no value at all
        {{"--tls-cert", "c.pem", "--tls-key", "k.pem", "--tls-port", "65536"}, nullptr, nullptr, 0},
        {{"--tls-port", "-1"}, nullptr, nullptr, 0},
    };
    for (const Case& row : cases) {
        // The trace prints the row's arguments, so a failing expectation names its row.
        SCOPED_TRACE(::testing::PrintToString(row.args));
        const auto parsed = Parse(row.args);
        if (row.cert == nullptr) {
            EXPECT_TRUE(std::holds_alternative<OptionsError>(parsed));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Options>(parsed));
        const auto& o = std::get<Options>(parsed);
        EXPECT_EQ(o.tlsCert, row.cert);
        EXPECT_EQ(o.tlsKey, row.key);
        EXPECT_EQ(o.tlsPort, row.port);
    }
}

TEST(TlsOptions, HelpNamesTheFlags) {
    const std::string help = UsageText();
    // The usage text must show each flag with its placeholder and must mention wss.
    for (const char* flag : {"--tls-cert FILE", "--tls-key FILE", "--tls-port PORT", "wss"})
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

} // namespace
} // namespace velanti::platform::testing
