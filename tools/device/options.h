// Command line of velanti-device.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velanti::device {

enum class Mode { Serve, Call, LanServe, LanCall, Whip };

struct Options {
    Mode mode = Mode::Serve;
    std::string platformHost = "127.0.0.1";
    int platformPort = 19000;
    bool platformSecure = false;    // wss:// (TLS)
    std::string deviceId;           // serve
    std::string target;             // call: device to call
    std::string lanHost;            // lan-call
    int lanPort = 0;                // lan-serve / lan-call
    std::string whipUrl;            // whip
    std::string whipToken;          // whip: Bearer token sent with every request; never printed
    std::string accessToken;        // serve / call: the platform's access token; never printed
    std::string lanKey;             // lan-serve / lan-call: the LAN access key; never printed
    std::string source = "test";    // "test", "none", or a libPullway URL
    int videoCodec = 1;             // H.264
    int audioCodec = 4;             // G.711 µ-law
    std::vector<std::string> texts; // messages to send once connected
    bool echo = false;              // answer each message with "echo: " and the message
    bool json = false;
    double durationSeconds = 0; // 0 = until interrupted
    long maxFrames = 0;         // stop after this many received video frames (0 = no limit)
    bool quiet = false;
    bool listDevices = false; // ask the platform for the online devices once linked
    bool stats = false;       // print a counters line and each peer's figures every second
    int videoBitrateKbps = 0; // the video encoder's start rate and ceiling; 0 = the source's own

    friend bool operator==(const Options&, const Options&) = default;
};

// Parses argv (argv[0] is the program). Options and the command with its argument may come in any
// order; a repeated option keeps its last value, except --text, which adds a message each time.
// --token falls back to the environment variable VELANTI_WHIP_TOKEN. The access token comes from
// --access-token, else from the file of --access-token-file, else from VELANTI_ACCESS_TOKEN; the
// LAN key from the file of --lan-key-file (files are read here, trailing blanks and line ends
// removed). Returns the options, or nullopt with `error` set to a one-line reason (empty error:
// --help or -h was asked for). No reason ever holds a token or key.
std::optional<Options> ParseOptions(int argc, const char* const* argv, std::string& error);

// The text --help prints, also shown after a refused command line.
const char* UsageText();

} // namespace velanti::device
