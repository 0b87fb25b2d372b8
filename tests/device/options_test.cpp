// The command line of velanti-device: what each accepted line sets, the reason for each refusal,
// and where the access token and the LAN key come from.
#include "options.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velanti::device::testing {
namespace {

// A valid 36-character device UUID for the call and serve cases.
const std::string kUuid = "11223344-5566-7788-99AA-BBCCDDEEFF00";

// Takes words by value so that the argv pointers into them stay valid for the whole call, and puts
// the program name in argv[0] as a shell would.
std::optional<Options> Parse(std::vector<std::string> words, std::string& error) {
    words.insert(words.begin(), "velanti-device");
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), error);
}

// Prints the Options fields key by key so that a failed EXPECT_EQ shows which one differs; mode
// and the codecs appear as their integer values.
std::string Describe(const Options& options) {
    std::ostringstream out;
    out << "mode=" << static_cast<int>(options.mode) << " platform=" << options.platformHost << ":"
        << options.platformPort << (options.platformSecure ? " tls" : "")
        << " id=" << options.deviceId << " target=" << options.target << " lan=" << options.lanHost
        << ":" << options.lanPort << " whip=" << options.whipUrl << " token=" << options.whipToken
        << " access=" << options.accessToken << " lan-key=" << options.lanKey
        << " source=" << options.source << " codecs=" << options.videoCodec << "/"
        << options.audioCodec << " texts=[";
    for (const std::string& text : options.texts)
        out << "'" << text << "'";
    out << "] json=" << options.json << " duration=" << options.durationSeconds
        << " frames=" << options.maxFrames << " quiet=" << options.quiet
        << " list=" << options.listDevices << " stats=" << options.stats
        << " video-bitrate=" << options.videoBitrateKbps;
    return out.str();
}

// Each case runs without the tokens' environment variables.
class OptionsTest : public ::testing::Test {
protected:
    // Cleared both before and after each case, so a token set with setenv by one case never leaks
    // into the next case or into other suites.
    void SetUp() override { ClearEnvironment(); }
    void TearDown() override { ClearEnvironment(); }
    static void ClearEnvironment() {
        unsetenv("VELANTI_WHIP_TOKEN");
        unsetenv("VELANTI_ACCESS_TOKEN");
    }
};

// One accepted command line and the changes it should make to a default-constructed Options.
struct Accepted {
    std::vector<std::string> words;
    std::function<void(Options&)> expect; // applied to the defaults
};

TEST_F(OptionsTest, AcceptedCommandLinesSetWhatTheySay) {
    const std::vector<Accepted> cases = {
        {{"serve", "--id", kUuid},
         [](Options& o) {
             // Matches the default: the next case passes with only deviceId set, so a default
             // Options already has Mode::Serve.
             o.mode = Mode::Serve;
             o.deviceId = kUuid;
         }},
        {{"serve", kUuid}, [](Options& o) { o.deviceId = kUuid; }},
        {{"serve", "--id", "A", "--id", "B"}, [](Options& o) { o.deviceId = "B"; }},
        {{"serve", "--id", "A", "--video-bitrate", "1500"},
         [](Options& o) {
             // --video-bitrate takes a separate value here and the --opt=value form in the next
             // case, anywhere from 50 to 100000.
             o.deviceId = "A";
             o.videoBitrateKbps = 1500;
         }},
        {{"serve", "--id", "A", "--video-bitrate=50"},
         [](Options& o) {
             o.deviceId = "A";
             o.videoBitrateKbps = 50;
         }},
        {{"--id=A", "serve"}, [](Options& o) { o.deviceId = "A"; }},
        {{"--platform", "ws://example.test:1234/", "call", kUuid},
         [](Options& o) {
             o.mode = Mode::Call;
             o.target = kUuid;
             o.platformHost = "example.test";
             o.platformPort = 1234;
         }},
        {{"call", kUuid, "--platform", "wss://example.test"},
         [](Options& o) {
             o.mode = Mode::Call;
             o.target = kUuid;
             o.platformHost = "example.test";
             o.platformPort = 443;
             o.platformSecure = true;
         }},
        {{"serve", "--id", "A", "--platform", "ws://10.1.2.3"},
         [](Options& o) {
             o.deviceId = "A";
             o.platformHost = "10.1.2.3";
             o.platformPort = 80;
         }},
        {{"serve", "--id", "A", "--platform", "wss://h:8443", "--platform", "h:1"},
         [](Options& o) {
             o.deviceId = "A";
             o.platformHost = "h";
             o.platformPort = 1;
         }},
        {{"lan-serve", "65535"},
         [](Options& o) {
             o.mode = Mode::LanServe;
             // 65535 is the highest port accepted; 65536 is refused further down.
             o.lanPort = 65535;
         }},
        {{"lan-call", "192.168.1.20:9000"},
         [](Options& o) {
             o.mode = Mode::LanCall;
             // lan-call splits its single argument at the colon into host and port.
             o.lanHost = "192.168.1.20";
             o.lanPort = 9000;
         }},
        {{"whip", "https://ingest.test/whip", "--token", "secret"},
         [](Options& o) {
             o.mode = Mode::Whip;
             o.whipUrl = "https://ingest.test/whip";
             // --token sets the WHIP token; without it the parser falls back to
             // VELANTI_WHIP_TOKEN, as a later test shows.
             o.whipToken = "secret";
         }},
        {{"serve", "--id", "A", "--video", "vp8", "--audio", "opus", "--source", "none"},
         [](Options& o) {
             o.deviceId = "A";
             // The parser stores each codec name as an integer code. These expected values pin
             // that mapping, and the later case shows that none stores 0.
             o.videoCodec = 3;
             o.audioCodec = 2;
             o.source = "none";
         }},
        {{"serve", "--id", "A", "--video", "h265", "--audio", "pcma"},
         [](Options& o) {
             o.deviceId = "A";
             o.videoCodec = 7;
             o.audioCodec = 5;
         }},
        {{"serve", "--id", "A", "--video", "none", "--audio", "none", "--source", "video=Cam 1"},
         [](Options& o) {
             o.deviceId = "A";
             o.videoCodec = 0;
             o.audioCodec = 0;
             // The source string is kept whole, with its spaces.
             o.source = "video=Cam 1";
         }},
        // A message is one word, whatever it looks like; the words after it are not swallowed.
        {{"--text", "hello world", "--text", "-starts with a dash", "serve", "--id", "A"},
         [](Options& o) {
             // --text may appear before the command, and repeated messages are collected in order.
             o.deviceId = "A";
             o.texts = {"hello world", "-starts with a dash"};
         }},
        {{"serve", "--id", "A", "--duration", "2.5", "--frames", "10", "--json", "--quiet",
          "--stats", "--list-devices", "--echo"},
         [](Options& o) {
             o.deviceId = "A";
             o.durationSeconds = 2.5;
             o.maxFrames = 10;
             // None of these five switches takes a value, so none of them consumes the next word.
             o.json = o.quiet = o.stats = o.listDevices = o.echo = true;
         }},
        {{"serve", "--id", "A", "--text", ""},
         [](Options& o) {
             o.deviceId = "A";
             // An empty message still counts: it adds one empty entry instead of being skipped.
             o.texts = {""};
         }},
        {{"serve", "--id", "A", "--duration", "0", "--frames", "0"},
         [](Options& o) { o.deviceId = "A"; }},
    };
    for (const Accepted& entry : cases) {
        std::string line;
        for (const std::string& word : entry.words)
            line += word + " ";
        SCOPED_TRACE(line);
        // Seeded with text so that the check below proves the parser clears error on success
        // rather than leaving it untouched.
        std::string error = "not cleared";
        const std::optional<Options> parsed = Parse(entry.words, error);
        ASSERT_TRUE(parsed.has_value()) << error;
        EXPECT_EQ(error, "");
        // The expected value starts from the defaults and applies only the case's changes, so any
        // other field the parser touched fails the comparison; the last case shows that --duration
        // 0 and --frames 0 equal those defaults.
        Options expected;
        entry.expect(expected);
        EXPECT_EQ(*parsed, expected)
            << "got      " << Describe(*parsed) << "\nexpected " << Describe(expected);
    }
}

// One refused command line and the exact error it must produce.
struct Refused {
    std::vector<std::string> words;
    std::string error;
};

// Every out-of-range or non-integer bitrate gets this one message, so 1.5 fails the same way 49
// does.
constexpr const char* kBitrateError = "--video-bitrate wants kbit/s from 50 to 100000";

TEST_F(OptionsTest, RefusedCommandLinesSayWhy) {
    const std::string platformError =
        "--platform wants host:port, ws://host:port or wss://host:port";
    // After lan-serve, -5 is read as an option, not a negative port. --platform= with nothing
    // after the equals sign counts as a missing value, while an empty separate word reaches URL
    // parsing and gets platformError.
    const std::vector<Refused> cases = {
        {{}, "a command is needed"},
        {{"--json"}, "a command is needed"},
        {{"dance"}, "unknown command dance"},
        {{"serve"}, "serve needs --id <UUID>"},
        {{"call"}, "call needs a 36-character device UUID"},
        {{"call", "11223344"}, "call needs a 36-character device UUID"},
        {{"call", kUuid, "extra"}, "unexpected argument extra"},
        {{"lan-serve"}, "lan-serve needs a port"},
        {{"lan-serve", "0"}, "lan-serve needs a port"},
        {{"lan-serve", "65536"}, "lan-serve needs a port"},
        {{"lan-serve", "80x"}, "lan-serve needs a port"},
        {{"lan-serve", "+80"}, "lan-serve needs a port"},
        {{"lan-serve", "-5"}, "unknown option -5"},
        {{"lan-call", "host"}, "lan-call needs host:port"},
        {{"lan-call", ":9000"}, "lan-call needs host:port"},
        {{"lan-call", "host:"}, "lan-call needs host:port"},
        {{"lan-call", "host:0"}, "lan-call needs host:port"},
        {{"whip"}, "whip needs an http(s):// URL"},
        {{"whip", "ftp://ingest.test/whip"}, "whip needs an http(s):// URL"},
        {{"--bogus", "serve", "--id", "A"}, "unknown option --bogus"},
        {{"serve", "--id", "A", "-x"}, "unknown option -x"},
        {{"serve", "--id"}, "--id needs a value"},
        {{"serve", "--id", "A", "--text"}, "--text needs a value"},
        {{"serve", "--id", "A", "--platform="}, "--platform needs a value"},
        {{"serve", "--id", "A", "--platform", ""}, platformError},
        {{"serve", "--id", "A", "--platform", "host"}, platformError},
        {{"serve", "--id", "A", "--platform", "host:99999"}, platformError},
        {{"serve", "--id", "A", "--platform", "ws://"}, platformError},
        {{"serve", "--id", "A", "--platform", "ws://host/path"}, platformError},
        {{"serve", "--id", "A", "--platform", "ws://user@host:80"}, platformError},
        {{"serve", "--id", "A", "--platform", "http://host:80"}, platformError},
        {{"serve", "--id", "A", "--video", "mp3"}, "unknown codec mp3"},
        {{"serve", "--id", "A", "--video-bitrate", "49"}, kBitrateError},
        {{"serve", "--id", "A", "--video-bitrate", "100001"}, kBitrateError},
        {{"serve", "--id", "A", "--video-bitrate", "1.5"}, kBitrateError},
        {{"serve", "--id", "A", "--video-bitrate", "fast"}, kBitrateError},
        {{"serve", "--id", "A", "--video", "pcmu"}, "pcmu is not a video codec"},
        {{"serve", "--id", "A", "--audio", "h264"}, "h264 is not an audio codec"},
        {{"serve", "--id", "A", "--duration", "soon"}, "--duration wants a number of seconds"},
        {{"serve", "--id", "A", "--duration", "-1"}, "--duration wants a number of seconds"},
        {{"serve", "--id", "A", "--duration", "inf"}, "--duration wants a number of seconds"},
        {{"serve", "--id", "A", "--duration", "5s"}, "--duration wants a number of seconds"},
        {{"serve", "--id", "A", "--frames", "-2"}, "--frames wants a number of frames"},
        {{"serve", "--id", "A", "--frames", "1.5"}, "--frames wants a number of frames"},
    };
    // Quotes each word so that empty words stay visible in the trace.
    for (const Refused& entry : cases) {
        std::string line;
        for (const std::string& word : entry.words)
            line += "'" + word + "' ";
        SCOPED_TRACE(line);
        std::string error;
        EXPECT_FALSE(Parse(entry.words, error).has_value());
        EXPECT_EQ(error, entry.error);
    }
}

TEST_F(OptionsTest, HelpWinsWhereverItStands) {
    // --help or -h anywhere returns no Options and an empty error, even after an unknown option or
    // command. The empty error is what tells a help request apart from a refusal.
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"serve", "--help"}, {"--bogus", "-h"}, {"dance", "--help"}};
    for (const auto& words : cases) {
        SCOPED_TRACE(words.back());
        std::string error = "not cleared";
        EXPECT_FALSE(Parse(words, error).has_value());
        EXPECT_EQ(error, "");
    }
}

// The environment token is used only when --token is absent; the second parse reuses the same
// error string.
TEST_F(OptionsTest, TokenFallsBackToTheEnvironment) {
    setenv("VELANTI_WHIP_TOKEN", "from-env", 1);
    std::string error;
    const auto fromEnvironment = Parse({"whip", "http://ingest.test/whip"}, error);
    ASSERT_TRUE(fromEnvironment.has_value()) << error;
    EXPECT_EQ(fromEnvironment->whipToken, "from-env");
    const auto fromLine = Parse({"whip", "http://ingest.test/whip", "--token", "given"}, error);
    ASSERT_TRUE(fromLine.has_value()) << error;
    EXPECT_EQ(fromLine->whipToken, "given");
}

// Secret files in a fresh directory of their own.
class SecretOptionsTest : public OptionsTest {
protected:
    // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of a non-const string;
    // a failed ASSERT here stops the case before its body runs.
    void SetUp() override {
        OptionsTest::SetUp();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velanti-secrets-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // Removes the directory along with every file the case wrote into it.
        std::filesystem::remove_all(dir_);
        OptionsTest::TearDown();
    }
    // Writes in binary mode so that carriage returns reach the parser unchanged, and returns the
    // full path for the command line; the temporary stream closes at the end of the statement.
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(SecretOptionsTest, TokenFromOptionThenFileThenEnvironmentAndKeyFromItsFile) {
    // Trailing blanks, CR, LF and tab must all be stripped from the token.
    const std::string tokenFile = File("token", "tok.from.file \r\n\n\t");
    // Only the trailing newline leaves the key; the blanks inside it stay.
    const std::string keyFile = File("key", "lan key with inner blanks\n");
    setenv("VELANTI_ACCESS_TOKEN", "tok.from.env", 1);
    struct Case {
        std::vector<std::string> words;
        std::string token;
        std::string key;
    };
    // For serve and call the order is --access-token, then --access-token-file, then
    // VELANTI_ACCESS_TOKEN, whatever order the two options have on the line.
    const Case cases[] = {
        {{"serve", "--id", "A"}, "tok.from.env", ""},
        {{"call", kUuid, "--access-token-file", tokenFile}, "tok.from.file", ""},
        {{"serve", "--id", "A", "--access-token-file", tokenFile, "--access-token", "tok.given"},
         "tok.given",
         ""},
        // The environment belongs to the platform commands; a LAN run ignores it.
        {{"lan-serve", "9000"}, "", ""},
        {{"lan-serve", "9000", "--lan-key-file", keyFile}, "", "lan key with inner blanks"},
        {{"--lan-key-file", keyFile, "lan-call", "127.0.0.1:9000"},
         "",
         "lan key with inner blanks"},
    };
    for (const Case& c : cases) {
        // front is the word that opens the line and back its last word, which is enough to tell
        // the cases apart.
        SCOPED_TRACE(c.words.front() + " " + c.words.back());
        std::string error;
        const auto parsed = Parse(c.words, error);
        ASSERT_TRUE(parsed.has_value()) << error;
        EXPECT_EQ(parsed->accessToken, c.token);
        EXPECT_EQ(parsed->lanKey, c.key);
    }
}

TEST_F(SecretOptionsTest, RefusedSecretsSayWhyWithoutTheSecret) {
    const std::string secret = "do-not-print-me";
    // One byte over the limit. The messages spell the limits as 8192 and 1024 bytes, so these
    // strings match only while the two macros keep those values.
    const std::string longToken = File("long", std::string(VELANTI_MAX_ACCESS_TOKEN, 't') + "x");
    // The key starts with the secret, so the length refusal is also checked not to quote the
    // file's contents.
    const std::string longKey = File("long-key", secret + std::string(VELANTI_MAX_LAN_KEY, 'k'));
    // A file holding only whitespace counts as empty once trimmed.
    const std::string blank = File("blank", " \n\r\n");
    const std::string missing = (dir_ / "missing").string();
    const std::string keyFile = File("key", secret);
    // Options meant for another command are refused, not ignored, and a token given on the line to
    // lan-serve still stays out of the message.
    const std::vector<Refused> cases = {
        {{"serve", "--id", "A", "--access-token-file", missing},
         "cannot read the access token file " + missing + ": No such file or directory"},
        {{"serve", "--id", "A", "--access-token-file", blank},
         "the access token file " + blank + " is empty"},
        {{"serve", "--id", "A", "--access-token-file", longToken},
         "the access token in " + longToken + " is longer than 8192 bytes"},
        {{"serve", "--id", "A", "--access-token", std::string(VELANTI_MAX_ACCESS_TOKEN + 1, 't')},
         "the access token is longer than 8192 bytes"},
        {{"lan-call", "h:1", "--lan-key-file", longKey},
         "the LAN key in " + longKey + " is longer than 1024 bytes"},
        {{"lan-serve", "1", "--lan-key-file", dir_.string()},
         "cannot read the LAN key file " + dir_.string()},
        {{"lan-serve", "1", "--access-token", secret}, "--access-token is for serve and call"},
        {{"whip", "http://h/w", "--access-token-file", keyFile},
         "--access-token-file is for serve and call"},
        {{"serve", "--id", "A", "--lan-key-file", keyFile},
         "--lan-key-file is for lan-serve and lan-call"},
    };
    for (const Refused& entry : cases) {
        SCOPED_TRACE(entry.error);
        std::string error;
        EXPECT_FALSE(Parse(entry.words, error).has_value());
        // Errors are compared by prefix, so a system reason after the path, as in the directory
        // case, may vary.
        EXPECT_EQ(error.substr(0, entry.error.size()), entry.error);
        // No refusal may echo the secret, whether it came from the line or from a file.
        EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
}

} // namespace
} // namespace velanti::device::testing
