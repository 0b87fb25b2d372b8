// Command-line settings of velanti-platform.
#pragma once

#include "ice_config.h"
#include "log.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velanti::platform {

struct Options {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 19000; // 0 picks a free port (tests)
    // wss beside ws when both are set: PEM certificate chain and private key.
    std::string tlsCert;
    std::string tlsKey;
    std::uint16_t tlsPort = 19443; // 0 picks a free port (tests)
    IceSettings ice;
    std::optional<std::string> allowListPath;
    LogLevel logLevel = LogLevel::Info;
    // Links are pinged each half of this time; one silent for a whole half after a ping is closed.
    std::chrono::seconds idleTimeout{40};
    std::chrono::seconds handshakeTimeout{10};
    std::size_t maxConnections = 30000;
    std::size_t maxQueueBytes = 1u << 20;       // unsent bytes per connection before it is dropped
    std::size_t maxCallersPerLink = 16;         // caller identities one connection may hold
    double callBurst = 8;                       // calls a connection may place at once...
    std::chrono::milliseconds callRefill{1000}; // ...and then one per this interval
    double listBurst = 16;                      // device lists a connection may ask for at once...
    std::chrono::milliseconds listRefill{500};  // ...and then one per this interval
    // A link without an access token that neither logs in nor calls within this time is closed.
    std::chrono::milliseconds loginTimeout{10000};
    // Access tokens: checked at every upgrade when either key file is set.
    std::string authSecretFile;              // HS256 secret
    std::string authPublicKeyFile;           // PEM public key, ES256 or RS256
    std::string authAudience;                // `aud` must name it when set
    std::vector<std::string> allowedOrigins; // upgrades with another Origin header get 403
    // The viewer page's files, served to plain HTTP requests on the same ports; its own origin
    // may then open links too. Empty: no files are served.
    std::string webRoot;
    // Serve an address other than loopback without access tokens.
    bool allowAnonymous = false;
    std::string turnSecretFile;     // the TURN secret, read at start into ice.turnSecret
    std::string turnCredentialFile; // the TURN password, read at start into ice.turnCredential
    // Several nodes sharing one Redis (HOST:PORT); empty: a single node on its own.
    std::string redis;
    std::string nodeId;            // this node's name in Redis; empty: host name and port
    std::chrono::seconds lease{0}; // presence lease; 0: half the idle time-out
    // A cluster under faults, and limits per link and per address.
    std::chrono::milliseconds redisTimeout{1000}; // deadline of every Redis command
    std::string clusterSecretFile;                // seals node messages; needed with --redis
    std::size_t maxConnectionsPerAddress = 0;     // 0: no cap (behind a proxy all share one)
    double loginBurst = 4;                        // logins a connection may send at once...
    std::chrono::milliseconds loginRefill{1000};  // ...and then one per this interval
    bool help = false;
};

// Whether access tokens are checked.
inline bool AuthConfigured(const Options& o) {
    return !o.authSecretFile.empty() || !o.authPublicKeyFile.empty();
}

struct OptionsError {
    std::string message;
};

// argv[0] is skipped. "--name value" and "--name=value" are both accepted; --stun and --turn
// repeat and take comma-separated lists.
std::variant<Options, OptionsError> ParseOptions(int argc, const char* const* argv);

const char* UsageText();

} // namespace velanti::platform
