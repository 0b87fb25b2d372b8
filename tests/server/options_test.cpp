// Command-line flags and the allow-list file.
#include "allow_list.h"
#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace velanti::platform::testing {
namespace {

// The program name is put in front as argv[0], so the cases list only flags. args.data() serves as
// argv while the vector lives for the call.
std::variant<Options, OptionsError> Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "velanti-platform");
    return ParseOptions(static_cast<int>(args.size()), args.data());
}

TEST(Options, DefaultsListenOnLoopbackPort19000) {
    const auto o = std::get<Options>(Parse({}));
    EXPECT_EQ(o.listen, "127.0.0.1");
    EXPECT_EQ(o.port, 19000);
    EXPECT_FALSE(o.allowListPath);
    EXPECT_TRUE(o.ice.stun.empty() && o.ice.turn.empty());
    EXPECT_FALSE(AuthConfigured(o));
    EXPECT_EQ(o.loginTimeout, std::chrono::seconds(10));
}

// Every case must parse, and then its own predicate must hold. A failure is labelled with the
// case's first argument.
TEST(Options, ParsesEachFlag) {
    struct Case {
        std::vector<const char*> args;
        std::function<bool(const Options&)> check;
    };
    const Case cases[] = {
        {{"--listen", "127.0.0.2", "--port", "0"},
         [](const Options& o) { return o.listen == "127.0.0.2" && o.port == 0; }},
        {{"--port=19001"}, [](const Options& o) { return o.port == 19001; }},
        {{"--stun", "a:1,b:2", "--stun=c:3"},
         [](const Options& o) {
             // A comma-separated value and a repeated flag both append, in the order given.
             return o.ice.stun == std::vector<std::string>{"a:1", "b:2", "c:3"};
         }},
        {{"--turn", "t:3478", "--turn-user", "u", "--turn-credential", "p"},
         [](const Options& o) {
             // A single TURN server is stored here, together with the user and credential given by
             // their own flags.
             return o.ice.turn.size() == 1 && o.ice.turnUser == "u" && o.ice.turnCredential == "p";
         }},
        {{"--turn-secret", "s", "--turn-ttl", "60"},
         [](const Options& o) { return o.ice.turnSecret == "s" && o.ice.turnTtl.count() == 60; }},
        {{"--allow-list", "/tmp/ids"},
         [](const Options& o) { return o.allowListPath == "/tmp/ids"; }},
        {{"--log-level", "debug"}, [](const Options& o) { return o.logLevel == LogLevel::Debug; }},
        {{"--idle-timeout", "2"}, [](const Options& o) { return o.idleTimeout.count() == 2; }},
        {{"--help"}, [](const Options& o) { return o.help; }},
        {{"-h"}, [](const Options& o) { return o.help; }},
        // A value is taken whatever it looks like, even when it starts with dashes.
        {{"--listen", "--port"}, [](const Options& o) { return o.listen == "--port"; }},
        {{"--turn-credential", "-secret-"},
         [](const Options& o) { return o.ice.turnCredential == "-secret-"; }},
        // "--name=" is an empty value.
        {{"--stun=", "--port", "0"},
         [](const Options& o) { return o.ice.stun.empty() && o.port == 0; }},
        {{"--turn-credential", "--turn-user=", "--turn-user="},
         [](const Options& o) {
             // The first "--turn-user=" is taken as the credential's value, so only the second one
             // sets the user, and it sets it to empty.
             return o.ice.turnCredential == "--turn-user=" && o.ice.turnUser.empty();
         }},
        // A repeated option keeps its last value.
        {{"--port", "1", "--port=2"}, [](const Options& o) { return o.port == 2; }},
        {{"--auth-secret-file", "/s", "--auth-public-key=/p", "--auth-audience", "north",
          "--allowed-origin", "https://a.example", "--allowed-origin=https://b.example"},
         [](const Options& o) {
             // Repeated origins accumulate. Naming an auth file makes AuthConfigured true and
             // leaves allowAnonymous false.
             return o.authSecretFile == "/s" && o.authPublicKeyFile == "/p" &&
                    o.authAudience == "north" &&
                    o.allowedOrigins ==
                        std::vector<std::string>{"https://a.example", "https://b.example"} &&
                    AuthConfigured(o) && !o.allowAnonymous;
         }},
        {{"--allow-anonymous", "--turn-secret-file", "/t", "--turn-credential-file", "/c"},
         [](const Options& o) {
             // The file flags store only paths, so turnSecret stays empty after parsing, and
             // --allow-anonymous alone does not count as authentication.
             return o.allowAnonymous && !AuthConfigured(o) && o.turnSecretFile == "/t" &&
                    o.turnCredentialFile == "/c" && o.ice.turnSecret.empty();
         }},
        {{"--login-timeout", "3", "--list-burst", "4", "--list-interval", "250"},
         [](const Options& o) {
             // --login-timeout counts seconds while --list-interval counts milliseconds, so 250
             // becomes 250 ms.
             return o.loginTimeout == std::chrono::seconds(3) && o.listBurst == 4 &&
                    o.listRefill == std::chrono::milliseconds(250);
         }},
        {{"--node-id", "a", "--max-connections", "5", "--tls-cert", "c", "--tls-key", "k"},
         [](const Options& o) {
             // These flags are read in a single case, and --tls-cert with --tls-key together pass
             // the check that refuses one without the other.
             return o.nodeId == "a" && o.maxConnections == 5 && o.tlsCert == "c" && o.tlsKey == "k";
         }},
    };
    for (const auto& c : cases) {
        const auto r = Parse(c.args);
        ASSERT_TRUE(std::holds_alternative<Options>(r)) << c.args.front();
        EXPECT_TRUE(c.check(std::get<Options>(r))) << c.args.front();
    }
}

// The message is compared whole, and the first fault in argument order is the one named. In
// "--port=abc --port 5" the bad "abc" is reported even though a later valid value would have
// replaced it. Zero is refused for timeouts, bursts and connection caps, and an empty "=" value is
// refused for paths and origins, although "--stun=" is accepted.
TEST(Options, RefusesBadInputNamingTheFirstFault) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    // For "--tls-cert= --tls-key k" the empty value is reported rather than the pairing rule.
    const Case cases[] = {
        {{"--port", "65536"}, "bad value for --port: 65536"},
        {{"--port", "-1"}, "bad value for --port: -1"},
        {{"--port", "12ab"}, "bad value for --port: 12ab"},
        {{"--port=abc", "--port", "5"}, "bad value for --port: abc"},
        {{"--port"}, "missing value for --port"},
        {{"--listen", "::1", "--turn-ttl"}, "missing value for --turn-ttl"},
        {{"--log-level", "loud"}, "bad value for --log-level: loud"},
        {{"--idle-timeout", "0"}, "bad value for --idle-timeout: 0"},
        {{"--max-connections", "0"}, "bad value for --max-connections: 0"},
        {{"--tls-port", "x"}, "bad value for --tls-port: x"},
        {{"--frobnicate"}, "unknown option: --frobnicate"},
        {{"--frobnicate=1"}, "unknown option: --frobnicate"},
        {{"--"}, "unknown option: --"},
        {{"stray"}, "unexpected argument: stray"},
        {{"-x"}, "unexpected argument: -x"},
        {{"--help", "stray"}, "unexpected argument: stray"},
        {{"--tls-cert", "c"}, "--tls-cert and --tls-key go together"},
        {{"--tls-cert=", "--tls-key", "k"}, "bad value for --tls-cert: "},
        {{"--auth-secret-file="}, "bad value for --auth-secret-file: "},
        {{"--allowed-origin="}, "bad value for --allowed-origin: "},
        {{"--login-timeout", "0"}, "bad value for --login-timeout: 0"},
        {{"--list-burst", "0"}, "bad value for --list-burst: 0"},
        {{"--turn-credential", "p", "--turn-credential-file", "/c"},
         "--turn-credential and --turn-credential-file exclude each other"},
    };
    for (const auto& c : cases) {
        const auto r = Parse(c.args);
        ASSERT_TRUE(std::holds_alternative<OptionsError>(r)) << c.message;
        EXPECT_EQ(std::get<OptionsError>(r).message, c.message);
    }
}

// The file name includes the process id, so test processes running at the same time do not share a
// file. TearDown removes the file after each test.
class AllowListFile : public ::testing::Test {
protected:
    std::string path_ = ::testing::TempDir() + "allow-" + std::to_string(getpid());
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // LoadAllowList opens the file.
    void Write(const std::string& text) { std::ofstream(path_) << text; }
    void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(AllowListFile, ReadsIdsSkippingCommentsAndBlankLines) {
    // Surrounding spaces, a tab and a trailing '\r' are stripped, and '#' lines and blank lines
    // are skipped. Lowercase hex is read as the same id as uppercase.
    Write("# devices\n\n  11223344-5566-7788-99aa-BBCCDDEEFF00 \r\n"
          "\t01020304-0506-0708-090A-0B0C0D0E0F10\n");
    const auto r = LoadAllowList(path_);
    ASSERT_TRUE(std::holds_alternative<AllowList>(r)) << std::get<std::string>(r);
    const auto& ids = std::get<AllowList>(r);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(ids.contains(*PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00")));
}

TEST_F(AllowListFile, NamesTheLineThatIsNotAnId) {
    Write("11223344-5566-7788-99AA-BBCCDDEEFF00\nnot-an-id\n");
    const auto r = LoadAllowList(path_);
    ASSERT_TRUE(std::holds_alternative<std::string>(r));
    // The error names the bad line by its number between colons; here it is the second line.
    EXPECT_NE(std::get<std::string>(r).find(":2:"), std::string::npos);
    // A missing file also gives an error string rather than an empty list.
    EXPECT_TRUE(std::holds_alternative<std::string>(LoadAllowList(path_ + ".missing")));
}

} // namespace
} // namespace velanti::platform::testing
