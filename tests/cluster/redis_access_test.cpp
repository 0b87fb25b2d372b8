// Nodes reaching Redis as operators run it: AUTH as an ACL user given exactly the ACL that
// docs/cluster.md documents, refused credentials, and rediss:// with a test CA.
#include "cluster_processes.h"
#include "redis_processes.h"
#include "test_pki.h"
#include "ws_probe.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

const PeerUuid kDevice = *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00");
const std::string kPassword = "s3cret-pass@word";

// The ACL line of docs/cluster.md, so that the test checks what operators are told to run.
std::vector<std::string> DocumentedAcl(const std::string& password) {
    std::ifstream doc(std::string(VELANTI_SOURCE_DIR) + "/docs/cluster.md");
    std::string line;
    while (std::getline(doc, line)) {
        const auto at = line.find("ACL SETUSER velanti-node ");
        if (at == std::string::npos)
            continue;
        std::istringstream words(line.substr(at));
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w == ">PASSWORD" ? ">" + password : w);
        args.erase(args.begin()); // "ACL SETUSER" is sent as ACL, SETUSER
        args.insert(args.begin(), "ACL");
        return args;
    }
    return {};
}

std::string WriteFile(const std::string& stem, const std::string& content) {
    const std::string path = "/tmp/velanti-" + stem + "-" + std::to_string(getpid());
    std::ofstream(path) << content << "\n";
    return path;
}

// A device on `a` is listed through `b` within a few seconds.
void ExpectListedAcross(const Node& a, const Node& b) {
    WsClient device(static_cast<std::uint16_t>(a.port));
    ASSERT_TRUE(LoggedIn(device, kDevice));
    WsClient viewer(static_cast<std::uint16_t>(b.port));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool listed = false;
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        listed = DeviceList(viewer).contains(kDevice.Text());
        if (!listed)
            std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(listed) << a.Log() << b.Log();
}

// The node's whole log, after giving it `within` to say `text` (which it may never say).
std::string LogAfter(ChildProcess& node, const std::string& text, std::chrono::seconds within) {
    node.WaitForOutput(text, within);
    return node.Output();
}

} // namespace

TEST(RedisAccess, NodesWorkAsAnAclUserGivenExactlyTheDocumentedAcl) {
    RedisProcess redis;
    const auto acl = DocumentedAcl(kPassword);
    ASSERT_FALSE(acl.empty()) << "no ACL SETUSER velanti-node line in docs/cluster.md";
    ASSERT_EQ(RedisCommand(redis.Port(), acl), "OK");
    // The default user gets a password of its own: only the ACL user's rights are left.
    ASSERT_EQ(RedisCommand(redis.Port(), {"ACL", "SETUSER", "default", "resetpass", ">admin"}),
              "OK");

    // The password in the URL (percent-escaped) on one node, in a file on the other.
    const std::string passwordFile = WriteFile("redis-password", kPassword);
    Node a("node-a", redis.Port(),
           {"--redis",
            "redis://velanti-node:s3cret-pass%40word@127.0.0.1:" + std::to_string(redis.Port())});
    Node b("node-b", redis.Port(),
           {"--redis-user", "velanti-node", "--redis-password-file", passwordFile});
    ExpectListedAcross(a, b);
    {
        // A call across the nodes: caller records, the inbox channels and the script.
        WsClient device(static_cast<std::uint16_t>(a.port));
        const PeerUuid other = *PeerUuid::Parse("0A0B0C0D-0000-0000-0000-000000000002");
        ASSERT_TRUE(LoggedIn(device, other));
        WsClient caller(static_cast<std::uint16_t>(b.port));
        std::optional<Bytes> reply;
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until;) {
            caller.Send(velanti::platform::BuildCall(other));
            reply = NextRecord(caller, velanti::platform::SIG_CALL_REPLY, 5s);
            if (reply && velanti::platform::ReadU32(*reply, 40) == 0)
                break;
            std::this_thread::sleep_for(300ms);
        }
        ASSERT_TRUE(reply);
        EXPECT_EQ(velanti::platform::ReadU32(*reply, 40), 0u);
        EXPECT_TRUE(NextRecord(device, velanti::platform::SIG_CONNECT_REQUEST, 5s));
    }
    // Stopping withdraws the node's lease and device set: the last commands it sends.
    a.process->Stop();

    // Redis records every command, key or channel the ACL refused.
    EXPECT_EQ(RedisCommand(redis.Port(), {"ACL", "LOG"}, "default", "admin"), "");
    for (const std::string& log : {a.process->Output(), b.process->Output()}) {
        EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
        EXPECT_EQ(log.find("NOPERM"), std::string::npos) << log;
    }
    unlink(passwordFile.c_str());
}

TEST(RedisAccess, RefusedCredentialsLeaveTheNodeServingAloneWithoutSayingThePassword) {
    RedisProcess redis({"--requirepass", "right-one"});
    struct Case {
        const char* what;
        std::string url;
        const char* secret; // must not reach the log
    };
    const std::string at = "@127.0.0.1:" + std::to_string(redis.Port());
    const Case cases[] = {
        {"wrong password", "redis://:wrong-secret-1" + at, "wrong-secret-1"},
        {"unknown user", "redis://nobody:wrong-secret-2" + at, "wrong-secret-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int port = FreeTcpPort();
        ChildProcess node({BinaryPath("server/velanti-platform"), "--port", std::to_string(port),
                           "--redis", c.url, "--cluster-secret-file", ClusterSecretFile(),
                           "--log-level", "debug"});
        const std::string log = LogAfter(node, "refused the connection", 10s);
        EXPECT_NE(log.find("refused the connection"), std::string::npos) << log;
        EXPECT_EQ(log.find("cluster: publishing"), std::string::npos) << log;
        EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
        // Alone, it still serves its own devices.
        WsClient device(static_cast<std::uint16_t>(port));
        EXPECT_TRUE(LoggedIn(device, kDevice));
    }
}

TEST(RedisAccess, RedissVerifiesTheServerAgainstTheGivenCa) {
    TestPki pki;
    if (!pki.Valid())
        GTEST_SKIP() << "openssl could not make a test authority";
    // Distinct names: each names the files it is written to.
    const auto trusted = pki.Issue("trusted", "DNS:localhost,IP:127.0.0.1");
    const auto untrusted = pki.Issue("untrusted", "DNS:localhost,IP:127.0.0.1", false);
    const auto otherName = pki.Issue("other.example", "DNS:other.example");
    ASSERT_FALSE(trusted.chain.empty());
    struct Case {
        const char* what;
        const TestPki::Server* cert;
        const char* host;
        bool joins;
    };
    const Case cases[] = {
        {"certificate from an unknown authority", &untrusted, "127.0.0.1", false},
        {"certificate from the CA for another name", &otherName, "127.0.0.1", false},
        {"certificate from the CA, naming the address", &trusted, "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int tlsPort = FreeTcpPort();
        // Redis's own build has TLS on Debian 12; the plain port is the administrator's.
        RedisProcess redis({"--tls-port", std::to_string(tlsPort), "--tls-cert-file", c.cert->chain,
                            "--tls-key-file", c.cert->key, "--tls-ca-cert-file", pki.CaFile(),
                            "--tls-auth-clients", "no"});
        const std::string url = std::string("rediss://") + c.host + ":" + std::to_string(tlsPort);
        if (!c.joins) {
            const int port = FreeTcpPort();
            ChildProcess node({BinaryPath("server/velanti-platform"), "--port",
                               std::to_string(port), "--redis", url, "--redis-ca", pki.CaFile(),
                               "--cluster-secret-file", ClusterSecretFile(), "--log-level",
                               "debug"});
            const std::string log = LogAfter(node, "TLS handshake failed", 10s);
            EXPECT_NE(log.find("TLS handshake failed"), std::string::npos) << log;
            EXPECT_EQ(log.find("cluster: publishing"), std::string::npos) << log;
            continue;
        }
        Node a("node-a", redis.Port(), {"--redis", url, "--redis-ca", pki.CaFile()});
        Node b("node-b", redis.Port(), {"--redis", url, "--redis-ca", pki.CaFile()});
        ExpectListedAcross(a, b);
        // What they wrote went over TLS to this Redis.
        EXPECT_EQ(RedisCommand(redis.Port(), {"SCARD", "vp:nodes"}), "2");
    }
}
