#include "options.h"

#include <cstdlib>
#include <cstring>

namespace device {
namespace {

bool SplitHostPort(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    char* end = nullptr;
    const long value = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

bool ParsePort(const std::string& text, int& port) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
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

int CodecNumber(const std::string& name) {
    if (name == "h264")
        return 1;
    if (name == "opus")
        return 2;
    if (name == "vp8")
        return 3;
    if (name == "pcmu")
        return 4;
    if (name == "pcma")
        return 5;
    if (name == "h265")
        return 7;
    if (name == "none")
        return 0;
    return -1;
}

} // namespace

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
           "  --platform <address>       signalling platform: host:port or ws://host:port,\n"
           "                             or wss://host[:port] for TLS (default\n"
           "                             127.0.0.1:19000); VELANTI_CA_FILE may name extra\n"
           "                             trusted certificates (PEM) for a private platform\n"
           "  --id <UUID>                this device's identity (serve)\n"
           "  --source <url|test|none>   media to send: a camera \"video=<name>\", a file,\n"
           "                             rtsp:// or http(s):// URL, the built-in test pattern\n"
           "                             (default), or nothing\n"
           "  --video <h264|h265|vp8|none>  video codec announced and sent (default h264)\n"
           "  --audio <pcmu|pcma|opus|none> audio codec announced and sent (default pcmu)\n"
           "  --text <message>           send a text message once connected (repeatable)\n"
           "  --json                     print every SDK event as one JSON line\n"
           "  --duration <seconds>       stop after this time\n"
           "  --frames <n>               stop after receiving n video frames\n"
           "  --quiet                    no progress lines, only the summary\n"
           "  --list-devices             ask the platform for its online devices once linked\n"
           "  --stats                    print the counters every second\n"
           "  --help                     this text\n"
           "\n"
           "On exit a summary line reports the path type, the frames and bytes each way, the\n"
           "messages exchanged, the received frames that are not well formed for their codec\n"
           "and the level (RMS) of the received G.711 audio.\n";
}

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            error.clear();
            return std::nullopt;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--platform") {
            auto v = value("--platform");
            if (!v || !ParsePlatform(*v, options.platformHost, options.platformPort,
                                     options.platformSecure)) {
                if (v)
                    error = "--platform wants host:port, ws://host:port or wss://host:port";
                return std::nullopt;
            }
        } else if (arg == "--id") {
            auto v = value("--id");
            if (!v)
                return std::nullopt;
            options.deviceId = *v;
        } else if (arg == "--source") {
            auto v = value("--source");
            if (!v)
                return std::nullopt;
            options.source = *v;
        } else if (arg == "--video" || arg == "--audio") {
            auto v = value(arg.c_str());
            if (!v)
                return std::nullopt;
            const int codec = CodecNumber(*v);
            if (codec < 0) {
                error = "unknown codec " + *v;
                return std::nullopt;
            }
            (arg == "--video" ? options.videoCodec : options.audioCodec) = codec;
        } else if (arg == "--token") {
            auto v = value("--token");
            if (!v)
                return std::nullopt;
            options.whipToken = *v;
        } else if (arg == "--text") {
            auto v = value("--text");
            if (!v)
                return std::nullopt;
            options.texts.push_back(*v);
        } else if (arg == "--duration") {
            auto v = value("--duration");
            if (!v)
                return std::nullopt;
            options.durationSeconds = std::atof(v->c_str());
        } else if (arg == "--frames") {
            auto v = value("--frames");
            if (!v)
                return std::nullopt;
            options.maxFrames = std::atol(v->c_str());
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return std::nullopt;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty()) {
        error = "a command is needed";
        return std::nullopt;
    }
    const std::string& command = positional[0];
    const std::string argument = positional.size() > 1 ? positional[1] : "";
    if (command == "serve") {
        options.mode = Mode::Serve;
        if (options.deviceId.empty() && !argument.empty())
            options.deviceId = argument;
        if (options.deviceId.empty()) {
            error = "serve needs --id <UUID>";
            return std::nullopt;
        }
    } else if (command == "call") {
        options.mode = Mode::Call;
        options.target = argument;
        if (options.target.size() != 36) {
            error = "call needs a 36-character device UUID";
            return std::nullopt;
        }
    } else if (command == "lan-serve") {
        options.mode = Mode::LanServe;
        if (!ParsePort(argument, options.lanPort)) {
            error = "lan-serve needs a port";
            return std::nullopt;
        }
    } else if (command == "lan-call") {
        options.mode = Mode::LanCall;
        if (!SplitHostPort(argument, options.lanHost, options.lanPort)) {
            error = "lan-call needs host:port";
            return std::nullopt;
        }
    } else if (command == "whip") {
        options.mode = Mode::Whip;
        options.whipUrl = argument;
        if (const char* token = std::getenv("VELANTI_WHIP_TOKEN");
            token && options.whipToken.empty())
            options.whipToken = token;
        if (options.whipUrl.rfind("http://", 0) != 0 && options.whipUrl.rfind("https://", 0) != 0) {
            error = "whip needs an http(s):// URL";
            return std::nullopt;
        }
    } else {
        error = "unknown command " + command;
        return std::nullopt;
    }
    return options;
}

} // namespace device
