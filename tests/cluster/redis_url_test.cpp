// How a node is told where Redis is and how to reach it: the URL forms of --redis, the
// settings that go with them, and that a password never reaches an error text.
#include "cluster/redis_target.h"
#include "cluster/redis_url.h"
#include "options.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace velanti::platform::testing {

TEST(RedisUrl, Forms) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        unsigned port;
        const char* user;
        const char* password;
        bool tls;
    };
    const Case cases[] = {
        {"10.0.0.5:6379", true, "10.0.0.5", 6379, "", "", false},
        {"[::1]:7000", true, "::1", 7000, "", "", false},
        {"redis://10.0.0.5:6380", true, "10.0.0.5", 6380, "", "", false},
        {"redis://node:pw@redis.example:6379", true, "redis.example", 6379, "node", "pw", false},
        {"redis://:only-pw@h:1", true, "h", 1, "", "only-pw", false},
        {"redis://node:p%40ss%3Aw%2Fd@h:2/0", true, "h", 2, "node", "p@ss:w/d", false},
        {"redis://node:a@b@h:3/", true, "h", 3, "node", "a@b", false},
        {"rediss://node:pw@[::1]:6390", true, "::1", 6390, "node", "pw", true},
        {"http://h:6379", false, "", 0, "", "", false},
        {"redis://h", false, "", 0, "", "", false},
        {"redis://h:0", false, "", 0, "", "", false},
        {"redis://h:65536", false, "", 0, "", "", false},
        {"redis://h:6379/3", false, "", 0, "", "", false},
        {"redis://u:bad%zzescape@h:1", false, "", 0, "", "", false},
        {"redis://u:pw@:6379", false, "", 0, "", "", false},
        {"u:pw@h:6379", false, "", 0, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto url = ParseRedisUrl(c.text, error);
        ASSERT_EQ(url.has_value(), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(error.find("pw"), std::string::npos) << error;
            EXPECT_EQ(error.find("bad%zz"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(RedactedRedisUrl(*url).find(c.password[0] ? c.password : "\x01"),
                  std::string::npos);
    }
}

TEST(RedisUrl, HelpShowsEveryForm) {
    const std::string usage = UsageText();
    for (const char* form : {"--redis HOST:PORT", "redis://[USER[:PASSWORD]@]HOST:PORT",
                             "rediss://", "--redis-password-file", "--redis-ca", "--redis-sentinel",
                             "--redis-master", "--metrics-allow"})
        EXPECT_NE(usage.find(form), std::string::npos) << form;
}

// The settings that go together, and what start-up refuses.
TEST(RedisUrl, TargetSettings) {
    const std::string passwordFile = "/tmp/velanti-redis-url-test-" + std::to_string(getpid());
    std::ofstream(passwordFile) << "file-secret\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool ok;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"none: a single node", {}, true, "", ""},
        {"URL credentials",
         {"--redis", "redis://u:url-secret@127.0.0.1:6379"},
         true,
         "u",
         "url-secret"},
        {"password file",
         {"--redis", "127.0.0.1:6379", "--redis-user", "u", "--redis-password-file", passwordFile},
         true,
         "u",
         "file-secret"},
        {"password twice",
         {"--redis", "redis://u:url-secret@127.0.0.1:6379", "--redis-password-file", passwordFile},
         false,
         "",
         ""},
        {"user twice",
         {"--redis", "redis://u:url-secret@127.0.0.1:6379", "--redis-user", "v"},
         false,
         "",
         ""},
        {"user without password",
         {"--redis", "127.0.0.1:6379", "--redis-user", "u"},
         false,
         "",
         ""},
        {"missing password file",
         {"--redis", "127.0.0.1:6379", "--redis-password-file", "/nonexistent/velanti"},
         false,
         "",
         ""},
        {"CA without rediss",
         {"--redis", "redis://127.0.0.1:6379", "--redis-ca", "/etc/hosts"},
         false,
         "",
         ""},
        {"unreadable CA",
         {"--redis", "rediss://127.0.0.1:6379", "--redis-ca", "/nonexistent/ca.pem"},
         false,
         "",
         ""},
        {"sentinel without master", {"--redis-sentinel", "127.0.0.1:26379"}, false, "", ""},
        {"master without sentinel", {"--redis-master", "m"}, false, "", ""},
        {"sentinel and address",
         {"--redis", "127.0.0.1:6379", "--redis-sentinel", "127.0.0.1:26379", "--redis-master",
          "m"},
         false,
         "",
         ""},
        {"sentinel over TLS",
         {"--redis-sentinel", "127.0.0.1:26379", "--redis-master", "m", "--redis-ca", "/etc/hosts"},
         false,
         "",
         ""},
        {"sentinel",
         {"--redis-sentinel", "127.0.0.1:26379,127.0.0.1:26380", "--redis-master", "m",
          "--redis-user", "u", "--redis-password-file", passwordFile},
         true,
         "u",
         "file-secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every cluster node needs the secret that seals its messages; its content is not read
        // here.
        std::vector<const char*> argv{"velanti-platform", "--cluster-secret-file",
                                      "/etc/velanti/cluster.secret"};
        for (const auto& a : c.args)
            argv.push_back(a.c_str());
        auto parsed = ParseOptions(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(std::holds_alternative<Options>(parsed));
        boost::asio::io_context io;
        std::string error;
        const auto target = MakeRedisTarget(io, std::get<Options>(parsed), error);
        EXPECT_EQ(error.empty(), c.ok) << error;
        for (const char* secret : {"url-secret", "file-secret"}) {
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
            if (target) {
                EXPECT_EQ(target->description.find(secret), std::string::npos);
            }
        }
        if (!c.ok || c.args.empty()) {
            EXPECT_FALSE(target);
            continue;
        }
        ASSERT_TRUE(target);
        EXPECT_EQ(target->setup.user, c.user);
        EXPECT_EQ(target->setup.password, c.password);
    }
    unlink(passwordFile.c_str());
}

} // namespace velanti::platform::testing
