// Command line of velanti-device.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace device {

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
    std::string source = "test";    // "test", "none", or a libPullway URL
    int videoCodec = 1;             // H.264
    int audioCodec = 4;             // G.711 µ-law
    std::vector<std::string> texts; // messages to send once connected
    bool json = false;
    double durationSeconds = 0; // 0 = until interrupted
    long maxFrames = 0;         // stop after this many received video frames (0 = no limit)
    bool quiet = false;
    bool listDevices = false; // ask the platform for the online devices once linked
    bool stats = false;       // print a counters line every second
};

// Parses argv. Returns the options, or nullopt with `error` set (empty error: --help was shown).
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

const char* UsageText();

} // namespace device
