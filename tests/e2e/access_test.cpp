// End to end with access control on: a call through the platform with access tokens from files
// and the environment, a LAN call with a key file, the refusals as the programs show them, and no
// secret, token or key in anything any of the programs printed, the SDK's diagnostic lines
// included.
#include "child_process.h"
#include "platform_token.h"

#include <gtest/gtest.h>

#include <sys/random.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace velanti::testing;
using namespace std::chrono_literals;

namespace {

const std::string kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const std::string kOtherDeviceId = "99999999-5566-7788-99AA-BBCCDDEEFF00";
// Loopback candidates only, and the SDK's diagnostic lines on standard error, so they are
// searched for secrets too.
const std::vector<std::string> kEnvironment = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                               "VELANTI_LAN_BIND_ADDRESS=127.0.0.1",
                                               "VELANTI_LOG=stderr"};

std::string RandomText() {
    unsigned char bytes[24];
    EXPECT_EQ(getrandom(bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
    std::string text;
    for (unsigned char byte : bytes) {
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 15];
    }
    return text;
}

// A private directory for the secret files, removed at the end.
class SecretsDir {
public:
    SecretsDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velanti-access-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
    }
    ~SecretsDir() { std::filesystem::remove_all(path_); }
    // A file of mode 0600 holding `content` and a line end, as an editor would leave it.
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string file = (path_ / name).string();
        std::ofstream(file) << content << "\n";
        chmod(file.c_str(), 0600);
        return file;
    }

private:
    std::filesystem::path path_;
};

class AccessEndToEnd : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> Start(std::vector<std::string> argv,
                                        std::vector<std::string> env = {}) {
        env.insert(env.end(), kEnvironment.begin(), kEnvironment.end());
        return std::make_unique<ChildProcess>(std::move(argv), env);
    }
    std::unique_ptr<ChildProcess> StartDevice(std::vector<std::string> args,
                                              std::vector<std::string> env = {}) {
        args.insert(args.begin(), BinaryPath("tools/device/velanti-device"));
        return Start(std::move(args), std::move(env));
    }
    // A token from the platform's own tool, signed with the secret in `secretFile`.
    std::string MakeToken(const std::string& secretFile, const std::vector<std::string>& claims) {
        std::string failure;
        std::string token = IssuePlatformToken(secretFile, claims, failure);
        EXPECT_FALSE(token.empty()) << failure;
        EXPECT_EQ(CountOccurrences(token, "."), 2) << "not a signed token: " << token;
        secrets_.push_back(token);
        return token;
    }
    // Everything every program of the test printed holds none of the secrets.
    void ExpectNoSecretIn(const std::vector<ChildProcess*>& programs) {
        ASSERT_FALSE(secrets_.empty());
        for (ChildProcess* program : programs) {
            const std::string output = program->Output();
            for (const std::string& secret : secrets_)
                EXPECT_EQ(output.find(secret), std::string::npos)
                    << "a secret was printed by process " << program->Pid();
        }
    }

    SecretsDir dir_;
    std::vector<std::string> secrets_;
};

TEST_F(AccessEndToEnd, CallWithTokensRefusalsShownAndNoSecretPrinted) {
    const std::string secret = RandomText();
    secrets_.push_back(secret);
    const std::string secretFile = dir_.Write("auth.secret", secret);
    const int port = FreeTcpPort();
    const std::string platformAddress = "127.0.0.1:" + std::to_string(port);
    auto platform = Start({BinaryPath("server/velanti-platform"), "--listen", "127.0.0.1", "--port",
                           std::to_string(port), "--auth-secret-file", secretFile});
    ASSERT_TRUE(platform->WaitForOutput("listening", 10s)) << platform->Output();

    const std::string deviceTokenFile =
        dir_.Write("device.token", MakeToken(secretFile, {"--sub", kDeviceId}));
    const std::string callerToken = MakeToken(secretFile, {"--calls", kDeviceId});
    const std::string elsewhereToken = MakeToken(secretFile, {"--calls", kOtherDeviceId});
    const std::string otherSecret = RandomText();
    secrets_.push_back(otherSecret);
    const std::string forgedToken =
        MakeToken(dir_.Write("other.secret", otherSecret), {"--calls", kDeviceId});

    auto device = StartDevice({"serve", "--id", kDeviceId, "--platform", platformAddress,
                               "--access-token-file", deviceTokenFile, "--text", "from the device",
                               "--duration", "40"});
    ASSERT_TRUE(device->WaitForOutput("link up", 10s)) << device->Output();
    auto caller = StartDevice({"call", kDeviceId, "--platform", platformAddress, "--text",
                               "from the caller", "--list-devices", "--duration", "6"},
                              {"VELANTI_ACCESS_TOKEN=" + callerToken});
    // A token for another device may not call this one; a token signed with another secret may
    // not even link. Both keep trying; their output says why they get nowhere.
    auto elsewhere =
        StartDevice({"call", kDeviceId, "--platform", platformAddress, "--json", "--duration", "6"},
                    {"VELANTI_ACCESS_TOKEN=" + elsewhereToken});
    auto forged = StartDevice({"call", kDeviceId, "--platform", platformAddress, "--duration", "6"},
                              {"VELANTI_ACCESS_TOKEN=" + forgedToken});
    for (ChildProcess* program : {caller.get(), elsewhere.get(), forged.get()})
        EXPECT_EQ(program->Wait(30s), 0) << program->Output();
    EXPECT_EQ(device->Stop(), 0);

    const std::string callerOut = caller->Output();
    EXPECT_NE(callerOut.find("online: " + kDeviceId), std::string::npos) << callerOut;
    EXPECT_NE(callerOut.find("message from " + kDeviceId + ": from the device"), std::string::npos)
        << callerOut;
    const std::string callerSummary = LastLineStartingWith(callerOut, "summary ");
    EXPECT_GT(FieldValue(callerSummary, "video_received_frames"), 10) << callerSummary;
    EXPECT_EQ(FieldValue(callerSummary, "access_denied"), 0) << callerSummary;
    EXPECT_GT(
        FieldValue(LastLineStartingWith(device->Output(), "summary "), "video_received_frames"), 10)
        << device->Output();

    EXPECT_NE(elsewhere->Output().find("{\"event\":\"ACCESS_DENIED\",\"code\":7,\"peer\":\"" +
                                       kDeviceId + "\",\"info\":403"),
              std::string::npos)
        << elsewhere->Output();
    EXPECT_NE(forged->Output().find("access denied (401): the platform refused the access token"),
              std::string::npos)
        << forged->Output();
    EXPECT_EQ(
        FieldValue(LastLineStartingWith(forged->Output(), "summary "), "video_received_frames"), 0);
    ExpectNoSecretIn({platform.get(), device.get(), caller.get(), elsewhere.get(), forged.get()});
}

TEST_F(AccessEndToEnd, LanCallWithAKeyFileAndNoKeyPrinted) {
    const std::string key = RandomText();
    secrets_.push_back(key);
    const std::string keyFile = dir_.Write("lan.key", key);
    const std::string wrongKey = RandomText();
    secrets_.push_back(wrongKey);
    const std::string wrongKeyFile = dir_.Write("wrong.key", wrongKey);
    const int port = FreeTcpPort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    auto service = StartDevice({"lan-serve", std::to_string(port), "--lan-key-file", keyFile,
                                "--text", "from the service", "--duration", "30"});
    std::this_thread::sleep_for(300ms);
    auto client = StartDevice({"lan-call", address, "--lan-key-file", keyFile, "--text",
                               "from the client", "--duration", "8"});
    ASSERT_TRUE(client->WaitForOutput("connected, direct path", 15s)) << client->Output();
    // A client with the wrong key is refused and never takes the service from the first one.
    auto intruder =
        StartDevice({"lan-call", address, "--lan-key-file", wrongKeyFile, "--duration", "4"});
    EXPECT_EQ(intruder->Wait(30s), 0) << intruder->Output();
    EXPECT_EQ(client->Wait(30s), 0) << client->Output();
    EXPECT_EQ(service->Stop(), 0);

    EXPECT_NE(intruder->Output().find("access denied (401): the LAN service refused"),
              std::string::npos)
        << intruder->Output();
    EXPECT_EQ(CountOccurrences(service->Output(), "call request from"), 1) << service->Output();
    const std::string clientSummary = LastLineStartingWith(client->Output(), "summary ");
    EXPECT_GT(FieldValue(clientSummary, "video_received_frames"), 10) << clientSummary;
    EXPECT_GE(FieldValue(clientSummary, "messages_received"), 1) << clientSummary;
    ExpectNoSecretIn({service.get(), client.get(), intruder.get()});
}

} // namespace
