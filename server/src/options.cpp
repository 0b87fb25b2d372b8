#include "options.h"

#include <charconv>
#include <string_view>

namespace velanti::platform {

const char* UsageText() {
    return R"(Usage: velanti-platform [options]

Reference signalling platform: devices log in over WebSocket, callers reach them through it.

  --listen ADDRESS          address to listen on (default 127.0.0.1)
  --port PORT               TCP port (default 19000; 0 picks a free one and prints it)
  --tls-cert FILE           also serve wss (WebSocket over TLS) with this PEM certificate
                            chain, the server's certificate first; needs --tls-key
  --tls-key FILE            the PEM private key of that certificate
  --tls-port PORT           TCP port of wss (default 19443; 0 picks a free one and prints
                            it); without --tls-cert only plain ws is served
  --stun HOST:PORT[,...]    STUN servers handed to devices and callers (repeatable)
  --turn HOST:PORT[,...]    TURN servers (repeatable); need --turn-user and
                            --turn-credential, or --turn-secret
  --turn-user NAME          TURN user name (with --turn-secret: the name part of the
                            time-limited user; default the recipient's identity)
  --turn-credential TEXT    TURN password
  --turn-secret SECRET      shared secret for time-limited TURN credentials:
                            user "expiry:name", password base64(HMAC-SHA1(secret, user))
  --turn-ttl SECONDS        lifetime of time-limited credentials (default 86400)
  --allow-list FILE         device IDs allowed to log in, one per line ('#' comments);
                            without it every ID may log in
  --idle-timeout SECONDS    ping every link each half of this time; a link that stays
                            silent after a ping is dropped (default 40)
  --max-connections N       connections held at once (default 30000)
  --log-level LEVEL         error, warn, info or debug (default info)
  --redis HOST:PORT         run as one node of a cluster sharing this Redis server
  --node-id NAME            this node's name in the cluster (letters, digits, . _ : -;
                            default the host name and the port)
  --lease SECONDS           a node's devices stay listed this long after the node is
                            lost; renewed every quarter (default half the idle time-out)
  --help                    this text

At most 8 ICE entries reach a device: one per STUN server, and for TURN one for the user
plus two per server.
)";
}

namespace {

template <class Int> bool ParseInt(std::string_view text, Int& out, Int min, Int max) {
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < static_cast<long long>(min) ||
        v > static_cast<long long>(max))
        return false;
    out = static_cast<Int>(v);
    return true;
}

void AppendList(std::vector<std::string>& list, std::string_view text) {
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = text.substr(0, comma);
        if (!item.empty())
            list.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::variant<Options, OptionsError> ParseOptions(int argc, const char* const* argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            continue;
        }
        if (arg.substr(0, 2) != "--")
            return OptionsError{"unexpected argument: " + std::string(arg)};
        std::string_view name = arg;
        std::string_view value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        } else if (i + 1 < argc) {
            value = argv[i + 1];
            hasValue = true;
        }
        auto take = [&]() -> bool {
            if (!hasValue)
                return false;
            if (arg.find('=') == std::string_view::npos)
                ++i;
            return true;
        };
        auto missing = [&] { return OptionsError{"missing value for " + std::string(name)}; };
        auto bad = [&] {
            return OptionsError{"bad value for " + std::string(name) + ": " + std::string(value)};
        };

        if (name == "--listen") {
            if (!take())
                return missing();
            o.listen = value;
        } else if (name == "--port") {
            if (!take())
                return missing();
            if (!ParseInt<std::uint16_t>(value, o.port, 0, 65535))
                return bad();
        } else if (name == "--tls-cert" || name == "--tls-key") {
            if (!take())
                return missing();
            if (value.empty())
                return bad();
            (name == "--tls-cert" ? o.tlsCert : o.tlsKey) = value;
        } else if (name == "--tls-port") {
            if (!take())
                return missing();
            if (!ParseInt<std::uint16_t>(value, o.tlsPort, 0, 65535))
                return bad();
        } else if (name == "--stun") {
            if (!take())
                return missing();
            AppendList(o.ice.stun, value);
        } else if (name == "--turn") {
            if (!take())
                return missing();
            AppendList(o.ice.turn, value);
        } else if (name == "--turn-user") {
            if (!take())
                return missing();
            o.ice.turnUser = value;
        } else if (name == "--turn-credential") {
            if (!take())
                return missing();
            o.ice.turnCredential = value;
        } else if (name == "--turn-secret") {
            if (!take())
                return missing();
            o.ice.turnSecret = value;
        } else if (name == "--turn-ttl") {
            long long s = 0;
            if (!take())
                return missing();
            if (!ParseInt<long long>(value, s, 1, 10LL * 365 * 86400))
                return bad();
            o.ice.turnTtl = std::chrono::seconds(s);
        } else if (name == "--allow-list") {
            if (!take())
                return missing();
            o.allowListPath = std::string(value);
        } else if (name == "--idle-timeout") {
            long long s = 0;
            if (!take())
                return missing();
            if (!ParseInt<long long>(value, s, 1, 3600))
                return bad();
            o.idleTimeout = std::chrono::seconds(s);
        } else if (name == "--max-connections") {
            if (!take())
                return missing();
            if (!ParseInt<std::size_t>(value, o.maxConnections, 1, 1000000))
                return bad();
        } else if (name == "--redis") {
            if (!take())
                return missing();
            if (value.empty() || value.rfind(':') == std::string_view::npos)
                return bad();
            o.redis = value;
        } else if (name == "--node-id") {
            if (!take())
                return missing();
            if (value.empty() || value.size() > 64 ||
                value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789._:-") != std::string_view::npos)
                return bad();
            o.nodeId = value;
        } else if (name == "--lease") {
            long long s = 0;
            if (!take())
                return missing();
            if (!ParseInt<long long>(value, s, 1, 3600))
                return bad();
            o.lease = std::chrono::seconds(s);
        } else if (name == "--log-level") {
            if (!take())
                return missing();
            const auto level = ParseLogLevel(value);
            if (!level)
                return bad();
            o.logLevel = *level;
        } else {
            return OptionsError{"unknown option: " + std::string(name)};
        }
    }
    if (o.tlsCert.empty() != o.tlsKey.empty())
        return OptionsError{"--tls-cert and --tls-key go together"};
    return o;
}

} // namespace velanti::platform
