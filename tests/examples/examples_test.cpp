// The SDK's examples as a device maker meets them: the SDK installed under a temporary prefix,
// the examples' own CMake project built against it with the C compiler only (warnings are
// errors), then each example run against the real platform with access tokens, the WHIP
// endpoint of the end-to-end tests, or a second copy of itself, all on 127.0.0.1.
#include "child_process.h"
#include "platform_token.h"
#include "shell_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace velanti::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Device id shared by every example that talks to the platform, and the fourth argument of the
// chat refusal case.
const std::string kDeviceId = "11223344-5566-7788-99AA-BBCCDDEEFF00";
// Added to every started program by Start.
const std::vector<std::string> kLoopbackOnly = {"VELANTI_RTC_LOCAL_ADDRESSES=127.0.0.1",
                                                "VELANTI_LAN_BIND_ADDRESS=127.0.0.1"};

// The install, the examples' build and every file of a test live in one private directory.
class ExamplesTest : public ::testing::Test {
protected:
    // Runs once for the suite: installs the SDK component, configures the examples with the C
    // compiler and -Werror, and builds them; the first failing step stops it and leaves built_
    // false, so each test then fails in SetUp with the log.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "velanti-examples-XXXXXX").string();
        // mkdtemp replaces the XXXXXX of the pattern in place with the name it created.
        if (mkdtemp(pattern.data()) == nullptr) {
            buildLog_ = "mkdtemp failed";
            return;
        }
        // Resolved to an absolute path with no symlinks before it is handed to CMake.
        workDir_ = fs::canonical(pattern);
        const fs::path prefix = workDir_ / "sdk";
        const std::vector<std::string> steps = {
            ShellQuote(VELANTI_CMAKE_COMMAND) + " --install " + ShellQuote(VELANTI_BINARY_DIR) +
                " --component sdk --prefix " + ShellQuote(prefix.string()),
            ShellQuote(VELANTI_CMAKE_COMMAND) + " -S " + ShellQuote(VELANTI_EXAMPLES_DIR) + " -B " +
                ShellQuote((workDir_ / "build").string()) + " -G " +
                ShellQuote(VELANTI_CMAKE_GENERATOR) +
                " -DCMAKE_MAKE_PROGRAM=" + ShellQuote(VELANTI_MAKE_PROGRAM) +
                " -DCMAKE_C_COMPILER=" + ShellQuote(VELANTI_C_COMPILER) +
                " -DCMAKE_C_FLAGS=-Werror -DCMAKE_PREFIX_PATH=" + ShellQuote(prefix.string()),
            ShellQuote(VELANTI_CMAKE_COMMAND) + " --build " +
                ShellQuote((workDir_ / "build").string())};
        for (const std::string& step : steps) {
            const ShellResult result = RunShell(step);
            // Each command and its output are logged, the failing one included.
            buildLog_ += "$ " + step + "\n" + result.output;
            if (result.exitCode != 0)
                return;
        }
        built_ = true;
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        // Errors are ignored, so removal problems never fail the suite.
        fs::remove_all(workDir_, ignored);
    }

    // Aborts every test of the suite when the build failed, showing the build log.
    void SetUp() override { ASSERT_TRUE(built_) << buildLog_; }

    static std::string Example(const std::string& name) {
        return (workDir_ / "build" / name).string();
    }
    static std::string File(const std::string& name) { return (workDir_ / name).string(); }

    // A file of mode 0600 in the test's directory.
    static std::string WritePrivate(const std::string& name, const std::string& content) {
        const std::string path = File(name);
        std::ofstream(path) << content << "\n";
        chmod(path.c_str(), 0600);
        return path;
    }

    // A program that lives until the end of the test, so its output can be searched for secrets.
    ChildProcess* Start(std::vector<std::string> argv, std::vector<std::string> env = {}) {
        env.insert(env.end(), kLoopbackOnly.begin(), kLoopbackOnly.end());
        started_.push_back(std::make_unique<ChildProcess>(std::move(argv), std::move(env)));
        return started_.back().get();
    }

    // The platform on a free port of 127.0.0.1, taking only tokens signed with a new secret.
    ChildProcess* StartPlatform() {
        secretFile_ = WritePrivate("auth.secret", RandomText());
        port_ = FreeTcpPort();
        auto platform = Start({BinaryPath("server/velanti-platform"), "--listen", "127.0.0.1",
                               "--port", std::to_string(port_), "--auth-secret-file", secretFile_});
        // EXPECT so a platform that fails to start reports its output while the test continues.
        EXPECT_TRUE(platform->WaitForOutput("listening", 10s)) << platform->Output();
        return platform;
    }

    // A token of the platform's own tool; kept, so no program may print it.
    std::string Token(const std::vector<std::string>& claims, const std::string& secretFile = {}) {
        std::string failure;
        std::string token =
            IssuePlatformToken(secretFile.empty() ? secretFile_ : secretFile, claims, failure);
        EXPECT_FALSE(token.empty()) << failure;
        secrets_.push_back(token);
        return token;
    }

    // 24 hex characters: each byte read keeps its low four bits to pick a digit, so byte 0x3c
    // picks 12, "c".
    static std::string RandomText() {
        std::ifstream random("/dev/urandom", std::ios::binary);
        std::string text;
        for (int i = 0; i < 24; ++i)
            text += "0123456789abcdef"[static_cast<unsigned char>(random.get()) & 15];
        return text;
    }

    // Runs before the fixture is destroyed, so every started process is still present; each one's
    // output is searched for each recorded secret.
    void TearDown() override {
        for (const auto& program : started_)
            for (const std::string& secret : secrets_)
                EXPECT_EQ(program->Output().find(secret), std::string::npos)
                    << "process " << program->Pid() << " printed a secret";
    }

    // Static, so the install and build are shared by every test of the suite.
    static inline fs::path workDir_;
    static inline bool built_ = false;
    static inline std::string buildLog_;
    std::string secretFile_;
    int port_ = 0;
    std::vector<std::unique_ptr<ChildProcess>> started_;
    std::vector<std::string> secrets_;
};

// Pictures a decoder finds in an H.264 file, or -1 with the reason in `failure`.
long long DecodedFrameCount(const std::string& path, std::string& failure) {
    const ShellResult probe =
        RunShell(ShellQuote(VELANTI_FFPROBE) + " -v error -count_frames -select_streams v:0 " +
                 "-show_entries stream=nb_read_frames -of csv=p=0 " + ShellQuote(path));
    failure = probe.output;
    return probe.exitCode == 0 ? std::atoll(probe.output.c_str()) : -1;
}

// A "name=value" entry of ffprobe's stream listing of an audio file.
std::string AudioStreamField(const std::string& path, const std::string& field) {
    const ShellResult probe =
        RunShell(ShellQuote(VELANTI_FFPROBE) + " -v error -select_streams a:0 -show_entries " +
                 "stream=" + field + " -of default=nw=1:nk=1 " + ShellQuote(path));
    return probe.output.substr(0, probe.output.find('\n'));
}

struct RefusalCase {
    const char* example;
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;
};

// A failing case is named by its example alone in gtest's messages.
void PrintTo(const RefusalCase& refusal, std::ostream* out) {
    *out << refusal.example;
}

class ExampleRefusal : public ExamplesTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each case must exit with its code and print its phrase.
TEST_P(ExampleRefusal, ExitsWithItsReasonBeforeStartingAnything) {
    std::vector<std::string> argv = {Example(GetParam().example)};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    auto program = Start(argv);
    EXPECT_EQ(program->Wait(20s), GetParam().exitCode) << program->Output();
    EXPECT_NE(program->Output().find(GetParam().says), std::string::npos) << program->Output();
}

// serve_file appears twice: once with too few arguments, for status 2, and once with /dev/null as
// both media files, for status 1.
INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleRefusal,
    ::testing::Values(
        RefusalCase{"serve_file", {"127.0.0.1", "1"}, 2, "usage: serve_file"},
        RefusalCase{"serve_file",
                    {"127.0.0.1", "1", kDeviceId, "/dev/null", "/dev/null"},
                    1,
                    "cannot read the files"},
        RefusalCase{"call_and_save", {}, 2, "usage: call_and_save"},
        RefusalCase{"lan_pair", {"70000"}, 2, "usage: lan_pair"},
        RefusalCase{"whip_publish", {"https://127.0.0.1/whip"}, 2, "usage: whip_publish"},
        RefusalCase{"chat", {"listen", "127.0.0.1", "1", kDeviceId}, 2, "usage: chat"}),
    [](const auto& info) {
        // The index keeps names unique, giving serve_file_0 and serve_file_1.
        return std::string(info.param.example) + "_" + std::to_string(info.index);
    });

TEST_F(ExamplesTest, ServeFileAndCallAndSaveRoundTripTheFiles) {
    // Three seconds of 30 pictures a second, a key frame each second, and three seconds of G.711.
    const std::string video = File("in.h264");
    const std::string audio = File("in.ulaw");
    // Video is 90 buffers at 30 a second, three seconds with a key frame every 30 pictures; audio
    // is 30 buffers of 800 samples at 8000 Hz, also three seconds.
    const ShellResult media = RunShell(
        ShellQuote(VELANTI_GST_LAUNCH) + " -q videotestsrc num-buffers=90 pattern=ball ! " +
        "video/x-raw,width=320,height=240,framerate=30/1 ! x264enc tune=zerolatency " +
        "speed-preset=ultrafast key-int-max=30 bitrate=600 ! video/x-h264,profile=" +
        "constrained-baseline,stream-format=byte-stream,alignment=au ! filesink location=" +
        ShellQuote(video) + " && " + ShellQuote(VELANTI_GST_LAUNCH) +
        " -q audiotestsrc num-buffers=30 samplesperbuffer=800 ! " +
        "audio/x-raw,rate=8000,channels=1 ! mulawenc ! filesink location=" + ShellQuote(audio));
    ASSERT_EQ(media.exitCode, 0) << media.output;
    std::string failure;
    const long long sentFrames = DecodedFrameCount(video, failure);
    // The count the saved file must later match.
    ASSERT_EQ(sentFrames, 90) << "ffprobe (Debian package ffmpeg): " << failure;

    StartPlatform();
    const std::string port = std::to_string(port_);
    // The device's token carries its id as subject, while the caller's grants calls to that id.
    auto device = Start({Example("serve_file"), "127.0.0.1", port, kDeviceId, video, audio},
                        {"VELANTI_ACCESS_TOKEN=" + Token({"--sub", kDeviceId})});
    ASSERT_TRUE(device->WaitForOutput("logged in", 15s)) << device->Output();
    const std::string savedVideo = File("out.h264");
    const std::string savedAudio = File("out.wav");
    auto caller =
        Start({Example("call_and_save"), "127.0.0.1", port, kDeviceId, savedVideo, savedAudio},
              {"VELANTI_ACCESS_TOKEN=" + Token({"--calls", kDeviceId})});
    EXPECT_EQ(caller->Wait(60s), 0) << caller->Output();
    EXPECT_NE(caller->Output().find("connected to " + kDeviceId), std::string::npos)
        << caller->Output();
    // A signal ends the device cleanly.
    EXPECT_EQ(device->Stop(SIGTERM), 0) << device->Output();
    EXPECT_NE(device->Output().find("connected, playing from the start"), std::string::npos)
        << device->Output();

    // Every picture sent is decoded from the saved file.
    EXPECT_EQ(DecodedFrameCount(savedVideo, failure), sentFrames) << failure << caller->Output();
    EXPECT_EQ(AudioStreamField(savedAudio, "codec_name"), "pcm_s16le");
    EXPECT_EQ(AudioStreamField(savedAudio, "sample_rate"), "8000");
    EXPECT_EQ(AudioStreamField(savedAudio, "channels"), "1");
    // Every 20-ms block sent arrives, decoded: three seconds, less at most a block or two that
    // a loaded machine delivers too late.
    const double seconds = std::atof(AudioStreamField(savedAudio, "duration").c_str());
    EXPECT_GE(seconds, 2.9);
    EXPECT_LE(seconds, 3.0);
}

TEST_F(ExamplesTest, ARefusedTokenIsReportedAtEachAttemptUntilStopped) {
    StartPlatform();
    // Signed with another secret: the platform refuses the link itself (401).
    const std::string forged =
        Token({"--sub", kDeviceId}, WritePrivate("other.secret", RandomText()));
    auto chat = Start({Example("chat"), "serve", "127.0.0.1", std::to_string(port_), kDeviceId},
                      {"VELANTI_ACCESS_TOKEN=" + forged});
    EXPECT_TRUE(chat->WaitForOutput("access denied (401)", 15s, 2)) << chat->Output();
    // The refused device never links to the platform.
    EXPECT_EQ(chat->Output().find("linked to the platform"), std::string::npos) << chat->Output();
    EXPECT_EQ(chat->Stop(SIGTERM), 0) << chat->Output();
}

TEST_F(ExamplesTest, ChatCarriesALineEachWay) {
    StartPlatform();
    const std::string port = std::to_string(port_);
    // Each end reads one line, then keeps its input open long enough to receive the other's.
    auto chatWith = [&](const std::string& role, const std::string& line, int seconds,
                        const std::string& token) {
        return Start(
            {"/bin/bash", "-c",
             "exec \"$0\" \"$@\" < <(echo '" + line + "'; sleep " + std::to_string(seconds) + ")",
             Example("chat"), role, "127.0.0.1", port, kDeviceId},
            {"VELANTI_ACCESS_TOKEN=" + token});
    };
    // The device keeps its input open 40 seconds, longer than the caller's 30, so it is still
    // running when the caller leaves.
    auto device = chatWith("serve", "hello from the device", 40, Token({"--sub", kDeviceId}));
    ASSERT_TRUE(device->WaitForOutput("linked to the platform", 15s)) << device->Output();
    auto caller = chatWith("call", "hello from the caller", 30, Token({"--calls", kDeviceId}));
    EXPECT_TRUE(caller->WaitForOutput(kDeviceId + ": hello from the device", 30s))
        << caller->Output();
    EXPECT_TRUE(device->WaitForOutput(": hello from the caller", 10s)) << device->Output();
    EXPECT_EQ(caller->Stop(SIGTERM), 0) << caller->Output();
    // The device reports the caller's departure in a line containing " left".
    EXPECT_TRUE(device->WaitForOutput(" left", 10s)) << device->Output();
    EXPECT_EQ(device->Stop(SIGTERM), 0) << device->Output();
}

struct LanCase {
    const char* name;
    // When true, the key is given through VELANTI_LAN_KEY and recorded as a secret.
    bool keyed; // both ends share a LAN key
};

void PrintTo(const LanCase& lanCase, std::ostream* out) {
    *out << lanCase.name;
}

class LanPairExample : public ExamplesTest, public ::testing::WithParamInterface<LanCase> {};

TEST_P(LanPairExample, ServiceAndClientExchangeAMessageEachWay) {
    std::vector<std::string> env;
    if (GetParam().keyed) {
        // 48 hex characters from two calls of RandomText.
        const std::string key = RandomText() + RandomText();
        secrets_.push_back(key);
        env.push_back("VELANTI_LAN_KEY=" + key);
    }
    // A single run of lan_pair plays both the service and the client, on a free port.
    auto pair = Start({Example("lan_pair"), std::to_string(FreeTcpPort())}, env);
    EXPECT_EQ(pair->Wait(60s), 0) << pair->Output();
    const std::string output = pair->Output();
    EXPECT_NE(output.find("client: received \"ping\""), std::string::npos) << output;
    EXPECT_NE(output.find("service: received \"pong\""), std::string::npos) << output;
    EXPECT_EQ(output.find("refused the LAN key"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Keys, LanPairExample,
                         ::testing::Values(LanCase{"WithoutKey", false}, LanCase{"WithKey", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WhipCase {
    const char* name;
    const char* token; // given to whip_publish; nullptr: none
    int exitCode;
    const char* publisherSays;
    const char* endpointSays;
};

void PrintTo(const WhipCase& whipCase, std::ostream* out) {
    *out << whipCase.name;
}

class WhipPublishExample : public ExamplesTest, public ::testing::WithParamInterface<WhipCase> {};

// The endpoint's token is random per test and recorded as a secret; a case token of "right" stands
// for it and any other is passed as written.
TEST_P(WhipPublishExample, PublishesWithTheEndpointsToken) {
    const std::string endpointToken = "endpoint-token-" + RandomText();
    secrets_.push_back(endpointToken);
    const int port = FreeTcpPort();
    auto endpoint = Start({BinaryPath("tests/e2e/velanti-whip-endpoint"), std::to_string(port),
                           "--token", endpointToken});
    ASSERT_TRUE(endpoint->WaitForOutput("listening", 15s)) << endpoint->Output();
    std::vector<std::string> env;
    if (GetParam().token != nullptr)
        env.push_back(std::string("VELANTI_WHIP_TOKEN=") + (std::string(GetParam().token) == "right"
                                                                ? endpointToken
                                                                : GetParam().token));
    auto publisher = Start(
        {Example("whip_publish"), "http://127.0.0.1:" + std::to_string(port) + "/whip", "3"}, env);
    EXPECT_EQ(publisher->Wait(60s), GetParam().exitCode) << publisher->Output();
    EXPECT_NE(publisher->Output().find(GetParam().publisherSays), std::string::npos)
        << publisher->Output();
    EXPECT_TRUE(endpoint->WaitForOutput(GetParam().endpointSays, 5s)) << endpoint->Output();
    // Only successful runs are checked for media: 50 frames a second for three seconds is 150, of
    // which more than 100 must be counted.
    if (GetParam().exitCode == 0) {
        // The tone flowed: 50 frames a second for three seconds, most of them counted by the
        // endpoint in its once-a-second line, taken here after the session ended.
        ASSERT_TRUE(endpoint->WaitForOutput("deletes=1", 5s)) << endpoint->Output();
        const std::string stats = LastLineStartingWith(endpoint->Output(), "whip-endpoint stats");
        EXPECT_GT(FieldValue(stats, "audio_frames"), 100) << stats;
    }
    endpoint->Stop();
}

// Both failing cases expect status 1 and a 401 on both sides.
INSTANTIATE_TEST_SUITE_P(Tokens, WhipPublishExample,
                         ::testing::Values(WhipCase{"RightToken", "right", 0,
                                                    "session deleted: HTTP 200",
                                                    "whip-endpoint: deleted"},
                                           WhipCase{"WrongToken", "not-the-endpoints-token", 1,
                                                    "offer posted: HTTP 401", "refused POST 401"},
                                           WhipCase{"NoToken", nullptr, 1, "offer posted: HTTP 401",
                                                    "refused POST 401"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace velanti::testing
