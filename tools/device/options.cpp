/*
 * Turns the command line into Options. CLI11 fills Options and a RawCommandLine of strings, then
 * ParseOptions runs four checks in order: leftover words, value conversions, the command with its
 * argument, and the secrets. It stops at the first check that sets error. Secrets come last
 * because they depend on the mode that ApplyCommand sets. A nullopt with an empty error means help
 * was asked for.
 */
#include "options.h"

#include "secret_file.h"

#include <velanti_open.h>

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace velanti::device {
namespace {

// The whole text as a number of type T: nothing before or after it, no blanks, no '+'.
template <typename T> std::optional<T> WholeNumber(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and accepts no '+', and the stop check refuses trailing text:
    // "12" gives 12, while "12x" and " 12" give nullopt.
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    if (text.empty() || problem != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

bool ParsePort(const std::string& text, int& port) {
    const std::optional<long> value = WholeNumber<long>(text);
    // Accepts 1..65535, so "0" and "65536" are refused.
    if (!value || *value < 1 || *value > 65535)
        return false;
    port = static_cast<int>(*value);
    return true;
}

// "host:port", split at the last colon; the host is handed to the SDK's resolver as it is.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    // Splitting at the last colon lets the host part hold colons: "::1:9000" gives host "::1" and
    // port 9000. A colon at index 0, as in ":9000", means an empty host and is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    if (!ParsePort(text.substr(colon + 1), port))
        return false;
    host = text.substr(0, colon);
    return true;
}

// "wss://host:port", "ws://host:port" or "host:port"; a trailing "/" is allowed after a scheme.
// The port may be left out after a scheme: 443 for wss, 80 for ws.
bool ParsePlatform(const std::string& text, std::string& host, int& port, bool& secure) {
    std::string rest = text;
    bool schemed = true;
    if (rest.rfind("wss://", 0) == 0) {
        secure = true;
        rest.erase(0, 6);
    } else if (rest.rfind("ws://", 0) == 0) {
        secure = false;
        rest.erase(0, 5);
    } else {
        secure = false;
        schemed = false;
    }
    // A trailing slash is dropped only after a scheme; "host:1/" without a scheme fails in
    // ParsePort.
    if (schemed && !rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty() || rest.find_first_of("/?#@") != std::string::npos)
        return false;
    if (schemed && rest.find(':') == std::string::npos) {
        host = rest;
        port = secure ? 443 : 80;
        return true;
    }
    return SplitHostPort(rest, host, port);
}

enum class Medium { Video, Audio };

struct CodecName {
    const char* name;
    Medium medium;
    int codec; // VELANTI_CODEC_*
};

// Each name belongs to one medium, so a name given for the wrong option can be reported as such.
constexpr CodecName kCodecNames[] = {
    {"h264", Medium::Video, VELANTI_CODEC_H264}, {"h265", Medium::Video, VELANTI_CODEC_H265},
    {"vp8", Medium::Video, VELANTI_CODEC_VP8},   {"pcmu", Medium::Audio, VELANTI_CODEC_PCMU},
    {"pcma", Medium::Audio, VELANTI_CODEC_PCMA}, {"opus", Medium::Audio, VELANTI_CODEC_OPUS},
};

// The codec number of `name` for `medium` ("none": 0), or an error.
bool ParseCodec(const std::string& name, Medium medium, int& codec, std::string& error) {
    // "none" is accepted for both media, and 0 leaves that medium out.
    if (name == "none") {
        codec = 0;
        return true;
    }
    for (const CodecName& entry : kCodecNames) {
        if (name != entry.name)
            continue;
        // e.g. --video pcmu fails with "pcmu is not a video codec".
        if (entry.medium != medium) {
            error = name +
                    (medium == Medium::Video ? " is not a video codec" : " is not an audio codec");
            return false;
        }
        codec = entry.codec;
        return true;
    }
    error = "unknown codec " + name;
    return false;
}

// --video-bitrate's range: what the encoders and libPullway's camera take.
constexpr long kMinVideoKbps = 50;
constexpr long kMaxVideoKbps = 100000;

// What the option table fills in; checked and converted into Options once parsing is done.
struct RawCommandLine {
    std::string command;
    std::string argument;
    std::string platform;
    std::string video;
    std::string audio;
    std::string duration;
    std::string frames;
    std::string videoBitrate;
    std::string accessToken;
    std::string accessTokenFile;
    std::string lanKeyFile;
};

void DescribeOptions(CLI::App& app, Options& options, RawCommandLine& raw) {
    app.set_help_flag("-h,--help");
    // Unknown options and surplus arguments are collected and refused in this program's words.
    app.allow_extras();
    // A repeated option keeps its last value; --text below overrides this and keeps them all.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--json", options.json);
    app.add_flag("--quiet", options.quiet);
    app.add_flag("--list-devices", options.listDevices);
    app.add_flag("--stats", options.stats);
    app.add_flag("--echo", options.echo);
    app.add_option("--platform", raw.platform);
    app.add_option("--id", options.deviceId);
    app.add_option("--source", options.source);
    app.add_option("--video", raw.video);
    app.add_option("--audio", raw.audio);
    // --token falls back to VELANTI_WHIP_TOKEN when it is not on the command line.
    app.add_option("--token", options.whipToken)->envname("VELANTI_WHIP_TOKEN");
    app.add_option("--access-token", raw.accessToken);
    app.add_option("--access-token-file", raw.accessTokenFile);
    app.add_option("--lan-key-file", raw.lanKeyFile);
    // One message per --text, so the words after it stay commands and options.
    app.add_option("--text", options.texts)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--duration", raw.duration);
    app.add_option("--frames", raw.frames);
    app.add_option("--video-bitrate", raw.videoBitrate);
    // The first two words that are not options become the command and its argument;
    // RefuseLeftovers reports any further word.
    app.add_option("command", raw.command);
    app.add_option("argument", raw.argument);
}

// The option values that need converting; false with `error` set on the first bad one.
bool ConvertOptionValues(const CLI::App& app, const RawCommandLine& raw, Options& options,
                         std::string& error) {
    // Each value is converted only when its option was given, so Options keeps its defaults
    // otherwise.
    if (app.count("--platform") > 0 &&
        !ParsePlatform(raw.platform, options.platformHost, options.platformPort,
                       options.platformSecure)) {
        error = "--platform wants host:port, ws://host:port or wss://host:port";
        return false;
    }
    if (app.count("--video") > 0 &&
        !ParseCodec(raw.video, Medium::Video, options.videoCodec, error))
        return false;
    if (app.count("--audio") > 0 &&
        !ParseCodec(raw.audio, Medium::Audio, options.audioCodec, error))
        return false;
    if (app.count("--duration") > 0) {
        const std::optional<double> seconds = WholeNumber<double>(raw.duration);
        // from_chars accepts "inf" and "nan" for double, and isfinite refuses them.
        if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
            error = "--duration wants a number of seconds";
            return false;
        }
        options.durationSeconds = *seconds;
    }
    if (app.count("--frames") > 0) {
        const std::optional<long> frames = WholeNumber<long>(raw.frames);
        // 0 is allowed; RunUntilDone applies the limit only when it is above 0.
        if (!frames || *frames < 0) {
            error = "--frames wants a number of frames";
            return false;
        }
        options.maxFrames = *frames;
    }
    if (app.count("--video-bitrate") > 0) {
        const std::optional<long> kbps = WholeNumber<long>(raw.videoBitrate);
        if (!kbps || *kbps < kMinVideoKbps || *kbps > kMaxVideoKbps) {
            error = "--video-bitrate wants kbit/s from " + std::to_string(kMinVideoKbps) + " to " +
                    std::to_string(kMaxVideoKbps);
            return false;
        }
        // The value fits in int because it is at most 100000.
        options.videoBitrateKbps = int(*kbps);
    }
    return true;
}

// The command and its argument; false with `error` set when they do not make a run.
bool ApplyCommand(const RawCommandLine& raw, Options& options, std::string& error) {
    const std::string& command = raw.command;
    const std::string& argument = raw.argument;
    if (command.empty()) {
        error = "a command is needed";
        return false;
    }
    if (command == "serve") {
        options.mode = Mode::Serve;
        // --id takes precedence over the positional argument for serve.
        if (options.deviceId.empty())
            options.deviceId = argument;
        if (options.deviceId.empty()) {
            error = "serve needs --id <UUID>";
            return false;
        }
    } else if (command == "call") {
        options.mode = Mode::Call;
        options.target = argument;
        // Only the length is checked: 36 characters, the text length of a UUID.
        if (options.target.size() != 36) {
            error = "call needs a 36-character device UUID";
            return false;
        }
    } else if (command == "lan-serve") {
        options.mode = Mode::LanServe;
        if (!ParsePort(argument, options.lanPort)) {
            error = "lan-serve needs a port";
            return false;
        }
    } else if (command == "lan-call") {
        options.mode = Mode::LanCall;
        if (!SplitHostPort(argument, options.lanHost, options.lanPort)) {
            error = "lan-call needs host:port";
            return false;
        }
    } else if (command == "whip") {
        options.mode = Mode::Whip;
        options.whipUrl = argument;
        // Only the scheme prefix is checked here.
        if (argument.rfind("http://", 0) != 0 && argument.rfind("https://", 0) != 0) {
            error = "whip needs an http(s):// URL";
            return false;
        }
    } else {
        error = "unknown command " + command;
        return false;
    }
    return true;
}

// The access token and the LAN key, from where the command line says; false with `error` set
// when one cannot be had or does not fit the command.
bool ResolveSecrets(const CLI::App& app, const RawCommandLine& raw, Options& options,
                    std::string& error) {
    const bool viaPlatform = options.mode == Mode::Serve || options.mode == Mode::Call;
    const bool overLan = options.mode == Mode::LanServe || options.mode == Mode::LanCall;
    const bool tokenGiven = app.count("--access-token") > 0;
    const bool tokenFileGiven = app.count("--access-token-file") > 0;
    // A token given for a LAN or WHIP run is an error rather than ignored.
    if ((tokenGiven || tokenFileGiven) && !viaPlatform) {
        error = std::string(tokenGiven ? "--access-token" : "--access-token-file") +
                " is for serve and call";
        return false;
    }
    if (app.count("--lan-key-file") > 0 && !overLan) {
        error = "--lan-key-file is for lan-serve and lan-call";
        return false;
    }
    // Precedence: --access-token, then --access-token-file, then VELANTI_ACCESS_TOKEN, and the
    // environment is read only for serve and call.
    if (tokenGiven) {
        options.accessToken = raw.accessToken;
    } else if (tokenFileGiven) {
        const auto token =
            ReadSecretFile(raw.accessTokenFile, "access token", VELANTI_MAX_ACCESS_TOKEN, error);
        if (!token)
            return false;
        options.accessToken = *token;
    } else if (const char* fromEnvironment = std::getenv("VELANTI_ACCESS_TOKEN");
               viaPlatform && fromEnvironment != nullptr) {
        options.accessToken = fromEnvironment;
    }
    // The length limit applies whichever of the three places the token came from.
    if (options.accessToken.size() > VELANTI_MAX_ACCESS_TOKEN) {
        error = "the access token is longer than " + std::to_string(VELANTI_MAX_ACCESS_TOKEN) +
                " bytes";
        return false;
    }
    if (app.count("--lan-key-file") > 0) {
        const auto key = ReadSecretFile(raw.lanKeyFile, "LAN key", VELANTI_MAX_LAN_KEY, error);
        if (!key)
            return false;
        options.lanKey = *key;
    }
    return true;
}

// Words the option table did not take: an unknown option, or a third word besides the command
// and its argument. Anything that starts with '-' counts as an option, also where the table saw a
// negative number.
bool RefuseLeftovers(CLI::App& app, const RawCommandLine& raw, std::string& error) {
    // Only the first leftover word is reported.
    for (const std::string& word : app.remaining()) {
        error =
            (!word.empty() && word[0] == '-' ? "unknown option " : "unexpected argument ") + word;
        return false;
    }
    // A word such as "-5" that CLI11 took as a positional value is refused here as an option.
    for (const std::string* word : {&raw.command, &raw.argument}) {
        if (!word->empty() && (*word)[0] == '-') {
            error = "unknown option " + *word;
            return false;
        }
    }
    return true;
}

} // namespace

// One string literal; main prints it to stdout for --help and to stderr after a parse error.
const char* UsageText() {
    return "usage: velanti-device <command> [options]\n"
           "\n"
           "commands:\n"
           "  serve --id <UUID>          log in to the platform, accept calls, send the source\n"
           "  call <UUID>                call a device through the platform\n"
           "  lan-serve <port>           serve one LAN client on <port>\n"
           "  lan-call <host:port>       call a LAN service\n"
           "  whip <url>                 publish to a WHIP endpoint (POST offer, DELETE on exit)\n"
           "\n"
           "options:\n"
           "  --token <token>            WHIP: Bearer token for the endpoint (also "
           "VELANTI_WHIP_TOKEN)\n"
           "  --access-token <token>     serve, call: the platform's access token (a signed\n"
           "                             token with a short life; on the command line every\n"
           "                             local user can read it)\n"
           "  --access-token-file <file> serve, call: read the access token from <file>\n"
           "                             (used when --access-token is not given; then the\n"
           "                             environment variable VELANTI_ACCESS_TOKEN is used)\n"
           "  --lan-key-file <file>      lan-serve, lan-call: the LAN access key, read from\n"
           "                             <file>; the client proves it holds the key without\n"
           "                             sending it\n"
           "  --platform <address>       signalling platform: host:port or ws://host:port,\n"
           "                             or wss://host[:port] for TLS (default\n"
           "                             127.0.0.1:19000); VELANTI_CA_FILE may name extra\n"
           "                             trusted certificates (PEM) for a private platform\n"
           "  --id <UUID>                this device's identity (serve)\n"
           "  --source <url|test|none>   media to send: a camera \"video=<name>\", a file,\n"
           "                             rtsp:// or http(s):// URL, the built-in test pattern\n"
           "                             (default), or nothing; \"timecode\" is the pattern\n"
           "                             with its capture time drawn in (glass-to-glass)\n"
           "  --video <h264|h265|vp8|none>  video codec announced and sent (default h264)\n"
           "  --audio <pcmu|pcma|opus|none> audio codec announced and sent (default pcmu)\n"
           "  --text <message>           send a text message once connected (repeatable)\n"
           "  --echo                     answer every message a peer sends with \"echo: \"\n"
           "                             and the message, to that peer\n"
           "  --json                     print every SDK event as one JSON line\n"
           "  --duration <seconds>       stop after this time\n"
           "  --frames <n>               stop after receiving n video frames\n"
           "  --quiet                    no progress lines, only the summary\n"
           "  --list-devices             ask the platform for its online devices once linked\n"
           "  --stats                    print the counters every second, and for each\n"
           "                             connected peer its round-trip time, loss, jitter,\n"
           "                             bitrates each way and the bandwidth target\n"
           "  --video-bitrate <kbit/s>   start rate of the encoded video (test pattern, camera;\n"
           "                             default 800 and 1500); the encoder then follows the\n"
           "                             peers' bandwidth targets below it. A file or network\n"
           "                             stream is sent as it is and does not follow\n"
           "  --help                     this text\n"
           "\n"
           "A refusal by the platform or the LAN service is shown as \"access denied\"\n"
           "(401: the token or key was refused; 403: the token does not allow the login or\n"
           "the call); the link keeps retrying. Tokens and keys are never printed.\n"
           "\n"
           "On exit a summary line reports the path type, the frames and bytes each way, the\n"
           "messages exchanged, the received frames that are not well formed for their codec\n"
           "and the level (RMS) of the received G.711 audio.\n";
}

std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error) {
    Options options;
    RawCommandLine raw;
    CLI::App app;
    DescribeOptions(app, options, raw);
    // Cleared so that a nullopt with an empty error means only that help was asked for.
    error.clear();
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return std::nullopt;
    } catch (const CLI::ArgumentMismatch&) {
        // A value is missing only when its option is the last word (an option takes the word
        // after it whatever that word is).
        const std::string last = argc > 1 ? argv[argc - 1] : "";
        // The part before any '=' names the option: a last word "--duration" or "--duration="
        // gives "--duration needs a value".
        error = last.substr(0, last.find('=')) + " needs a value";
        return std::nullopt;
    } catch (const CLI::ParseError& failure) {
        error = failure.what();
        return std::nullopt;
    }
    // Short-circuits, so error holds the message of the first check that failed.
    if (!RefuseLeftovers(app, raw, error) || !ConvertOptionValues(app, raw, options, error) ||
        !ApplyCommand(raw, options, error) || !ResolveSecrets(app, raw, options, error))
        return std::nullopt;
    return options;
}

} // namespace velanti::device
