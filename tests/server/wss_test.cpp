// Signalling over TLS end to end: velanti-platform serving wss with a certificate from a test
// authority, velanti-device processes linking to it through the SDK, all on 127.0.0.1.
#include "child_process.h"
#include "test_pki.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

const char* kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";

struct Ports {
    int plain = FreeTcpPort();
    int secure = FreeTcpPort();
};

std::unique_ptr<ChildProcess> StartPlatform(const Ports& ports, const TestPki::Server& cert) {
    auto platform = std::make_unique<ChildProcess>(std::vector<std::string>{
        BinaryPath("server/velanti-platform"), "--listen", "127.0.0.1", "--port",
        std::to_string(ports.plain), "--tls-port", std::to_string(ports.secure), "--tls-cert",
        cert.chain, "--tls-key", cert.key});
    EXPECT_TRUE(platform->WaitForOutput("listening for wss", 10s)) << platform->Output();
    return platform;
}

// A velanti-device that trusts the test authority, gathers ICE candidates on the loopback
// address only, and writes the SDK's diagnostic lines to its output.
std::unique_ptr<ChildProcess> StartDevice(const TestPki& pki, std::vector<std::string> args) {
    args.insert(args.begin(), BinaryPath("tools/device/velanti-device"));
    return std::make_unique<ChildProcess>(
        args, std::vector<std::string>{"VELANTI_CA_FILE=" + pki.CaFile(), "VELANTI_LOG=stderr",
                                       "VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1"});
}

class Wss : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pki_.Valid())
            GTEST_SKIP() << "the openssl program could not make a test authority";
    }
    TestPki pki_;
    Ports ports_;
};

} // namespace

// The device links by name (server name indication, DNS entry), the callers by address (IP
// entry) over wss and over plain ws to the same platform: both listeners share one registry.
TEST_F(Wss, CallThroughASecurePlatform) {
    const TestPki::Server cert = pki_.Issue("localhost", "DNS:localhost,IP:127.0.0.1");
    ASSERT_FALSE(cert.chain.empty());
    auto platform = StartPlatform(ports_, cert);
    auto device = StartDevice(pki_, {"serve", "--id", kDeviceId, "--platform",
                                     "wss://localhost:" + std::to_string(ports_.secure), "--text",
                                     "hello over tls", "--duration", "40"});
    ASSERT_TRUE(device->WaitForOutput("link up", 15s)) << device->Output();

    struct Caller {
        std::string address;
        bool getsTheText; // the device sends its text to the first peer only
    };
    const Caller callers[] = {{"wss://127.0.0.1:" + std::to_string(ports_.secure), true},
                              {"ws://127.0.0.1:" + std::to_string(ports_.plain), false}};
    for (const Caller& row : callers) {
        SCOPED_TRACE(row.address);
        auto caller =
            StartDevice(pki_, {"call", kDeviceId, "--platform", row.address, "--duration", "4"});
        EXPECT_EQ(caller->Wait(30s), 0) << caller->Output();
        const std::string out = caller->Output();
        EXPECT_NE(out.find("connected, direct path"), std::string::npos) << out;
        EXPECT_EQ(out.find("hello over tls") != std::string::npos, row.getsTheText) << out;
        EXPECT_EQ(out.find("LINK_CONNECT_FAILED"), std::string::npos) << out;
    }
    EXPECT_EQ(device->Stop(), 0);
    EXPECT_EQ(CountOccurrences(device->Output(), "connected, direct path"), 2) << device->Output();
    EXPECT_NE(platform->Output().find("device " + std::string(kDeviceId) + " online"),
              std::string::npos);
}

// A platform the device cannot trust is never logged in to: the link reports
// LINK_CONNECT_FAILED, says why, and tries again as after a refused connection.
TEST_F(Wss, UntrustedPlatformIsNeverLoggedIn) {
    struct Case {
        const char* name;
        const char* altNames;
        bool trustedAuthority;
        const char* reason; // in the device's diagnostic lines (host name or IP address)
    };
    const Case cases[] = {
        {"wrong-host", "DNS:wrong.example,IP:192.0.2.1", true, "mismatch"},
        {"unknown-authority", "DNS:localhost,IP:127.0.0.1", false,
         "certificate verification failed"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const Ports ports;
        const TestPki::Server cert = pki_.Issue(row.name, row.altNames, row.trustedAuthority);
        ASSERT_FALSE(cert.chain.empty());
        auto platform = StartPlatform(ports, cert);
        for (const char* host : {"localhost", "127.0.0.1"}) {
            auto device = StartDevice(
                pki_, {"serve", "--id", kDeviceId, "--platform",
                       std::string("wss://") + host + ":" + std::to_string(ports.secure)});
            // Two failures: the first attempt and the retry after the pause.
            EXPECT_TRUE(device->WaitForOutput("link: LINK_CONNECT_FAILED", 20s, 2))
                << device->Output();
            EXPECT_EQ(device->Stop(), 0);
            const std::string out = device->Output();
            EXPECT_NE(out.find(row.reason), std::string::npos) << out;
            EXPECT_EQ(out.find("link up"), std::string::npos) << out;
        }
        EXPECT_EQ(platform->Stop(), 0);
        const std::string log = platform->Output();
        EXPECT_NE(log.find("TLS handshake failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("online"), std::string::npos) << log;
    }
}

TEST_F(Wss, PlatformRefusesAKeyOfAnotherCertificate) {
    const TestPki::Server first = pki_.Issue("first", "DNS:localhost");
    const TestPki::Server second = pki_.Issue("second", "DNS:localhost");
    ASSERT_FALSE(first.chain.empty());
    ASSERT_FALSE(second.chain.empty());
    ChildProcess platform({BinaryPath("server/velanti-platform"), "--port", "0", "--tls-port", "0",
                           "--tls-cert", first.chain, "--tls-key", second.key});
    EXPECT_EQ(platform.Wait(10s), 1);
    EXPECT_NE(platform.Output().find("cannot use the private key"), std::string::npos)
        << platform.Output();
}
