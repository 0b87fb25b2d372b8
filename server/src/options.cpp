/*
 * Parses the command line into Options: each option with a value is an entry of kSettings whose
 * take function converts and stores one value, and ParseOptions registers every entry with CLI11
 * so values are checked as they are read. Before parsing, SplitEmptyValues turns "--name=" into
 * the name and an empty value; after parsing, leftover words and rules between options give an
 * OptionsError with a readable message. UsageText is the help text main prints.
 */
#include "options.h"

#include "cluster/node_message.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace velanti::platform {

// The text is written by hand, not generated from kSettings, so a new or changed option has to be
// described here as well.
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
                            --turn-credential-file, or --turn-secret-file
  --turn-user NAME          TURN user name (with --turn-secret: the name part of the
                            time-limited user; default the recipient's identity)
  --turn-credential-file FILE
                            file holding the TURN password
  --turn-credential TEXT    the TURN password on the command line, where every local user
                            can read it (deprecated; prefer --turn-credential-file)
  --turn-secret-file FILE   file holding the shared secret for time-limited TURN
                            credentials: user "expiry:name", password
                            base64(HMAC-SHA1(secret, user))
  --turn-secret SECRET      the same secret on the command line, where every local user
                            can read it (deprecated; prefer --turn-secret-file)
  --turn-ttl SECONDS        lifetime of time-limited credentials (default 86400)
  --allow-list FILE         device IDs allowed to log in, one per line ('#' comments);
                            without it every ID may log in
  --auth-secret-file FILE   check access tokens (JSON Web Tokens) signed with HS256 and the
                            secret in FILE; `velanti-platform token --help` makes them
  --auth-public-key FILE    check access tokens signed with the private half of this PEM
                            public key: ES256 for a P-256 key, RS256 for RSA (either
                            or both --auth-* key options)
  --auth-audience NAME      tokens must name NAME in their `aud` claim
  --allowed-origin ORIGIN   accept upgrades carrying this Origin header, exactly
                            (repeatable); upgrades with any other Origin get 403
  --web-root DIR            serve the viewer page's files from DIR to plain HTTP requests
                            on the ws (and wss) port; the page's own origin may upgrade
  --allow-anonymous         listen on an address other than loopback without access
                            tokens (refused otherwise)
  --login-timeout SECONDS   close a link without an access token that neither logs in
                            nor calls within this time (default 10)
  --list-burst N            device lists one link may ask for at once (default 16)...
  --list-interval MS        ...and then one per this many milliseconds (default 500)
  --idle-timeout SECONDS    ping every link each half of this time; a link that stays
                            silent after a ping is dropped (default 40)
  --max-connections N       connections held at once (default 30000)
  --log-level LEVEL         error, warn, info or debug (default info)
  --redis HOST:PORT         run as one node of a cluster sharing this Redis server
  --node-id NAME            this node's name in the cluster (letters, digits, . _ : -;
                            default the host name and the port)
  --lease SECONDS           a node's devices stay listed this long after the node is
                            lost; renewed every quarter (default half the idle time-out)
  --redis-timeout MS        a Redis command unanswered this long fails (a call as if the
                            device were offline) and the node serves alone until Redis
                            answers again (default 1000)
  --cluster-secret-file FILE  seal node messages with the secret in FILE (at least 32
                            bytes, the same on every node); required with --redis
  --max-connections-per-address N  connections one remote address may hold at once
                            (default 0: no cap; behind a proxy all links share its address)
  --login-burst N           logins one link may send at once (default 4)...
  --login-interval MS       ...and then one per this many milliseconds (default 1000)
  --help                    this text

  velanti-platform token ... prints an access token; `velanti-platform token --help`.

At most 8 ICE entries reach a device: one per STUN server, and for TURN one for the user
plus two per server.
)";
}

namespace {

// A value the option does not take; the message names the option and the value.
class BadValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class Int> bool ParseInt(std::string_view text, Int& out, Int min, Int max) {
    // Parsed as long long first and range-checked before narrowing, so "70000" for a uint16_t port
    // fails instead of wrapping.
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be a number: "12x", "" and " 12" fail, since from_chars takes no leading
    // space or plus sign, as does any value outside [min, max].
    if (ec != std::errc{} || end != text.data() + text.size() || v < static_cast<long long>(min) ||
        v > static_cast<long long>(max))
        return false;
    out = static_cast<Int>(v);
    return true;
}

bool ParseSeconds(std::string_view text, std::chrono::seconds& out, long long max) {
    long long s = 0;
    // Zero is refused: each duration option takes at least one second and at most max.
    if (!ParseInt<long long>(text, s, 1, max))
        return false;
    out = std::chrono::seconds(s);
    return true;
}

void AppendList(std::vector<std::string>& list, std::string_view text) {
    // Splits on commas and drops empty items: "a,,b," appends "a" and "b"; an empty text appends
    // nothing.
    while (!text.empty()) {
        const auto comma = text.find(',');
        // With no comma left, substr takes the rest, so the last item needs no trailing comma.
        const auto item = text.substr(0, comma);
        if (!item.empty())
            list.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
}

// Each option takes one value per occurrence; `take` stores it, or refuses it with false.
struct Setting {
    // The option as typed, matched exactly by TakesValue and registered with CLI11.
    const char* name;
    // A captureless lambda converts to this pointer, which keeps kSettings constexpr; it may write
    // to Options before returning false, as --node-id and --allowed-origin do.
    bool (*take)(std::string_view value, Options& o);
};

// Text options store the value as given; the file, key, origin and audience options refuse an
// empty value, while --listen, --turn-user, --turn-credential, --turn-secret and --allow-list
// accept one.
constexpr Setting kSettings[] = {
    {"--listen", [](std::string_view v, Options& o) { return o.listen = v, true; }},
    {"--port",
     [](std::string_view v, Options& o) { return ParseInt<std::uint16_t>(v, o.port, 0, 65535); }},
    {"--tls-cert", [](std::string_view v, Options& o) { return o.tlsCert = v, !v.empty(); }},
    {"--tls-key", [](std::string_view v, Options& o) { return o.tlsKey = v, !v.empty(); }},
    {"--tls-port", [](std::string_view v,
                      Options& o) { return ParseInt<std::uint16_t>(v, o.tlsPort, 0, 65535); }},
    {"--stun", [](std::string_view v, Options& o) { return AppendList(o.ice.stun, v), true; }},
    {"--turn", [](std::string_view v, Options& o) { return AppendList(o.ice.turn, v), true; }},
    {"--turn-user", [](std::string_view v, Options& o) { return o.ice.turnUser = v, true; }},
    {"--turn-credential",
     [](std::string_view v, Options& o) { return o.ice.turnCredential = v, true; }},
    {"--turn-secret", [](std::string_view v, Options& o) { return o.ice.turnSecret = v, true; }},
    {"--turn-credential-file",
     [](std::string_view v, Options& o) { return o.turnCredentialFile = v, !v.empty(); }},
    {"--turn-secret-file",
     [](std::string_view v, Options& o) { return o.turnSecretFile = v, !v.empty(); }},
    {"--auth-secret-file",
     [](std::string_view v, Options& o) { return o.authSecretFile = v, !v.empty(); }},
    {"--auth-public-key",
     [](std::string_view v, Options& o) { return o.authPublicKeyFile = v, !v.empty(); }},
    {"--auth-audience",
     [](std::string_view v, Options& o) { return o.authAudience = v, !v.empty(); }},
    {"--allowed-origin",
     [](std::string_view v, Options& o) {
         // The origin is appended before the empty check, but an empty one makes ParseOptions fail
         // anyway.
         o.allowedOrigins.emplace_back(v);
         return !v.empty();
     }},
    {"--web-root", [](std::string_view v, Options& o) { return o.webRoot = v, !v.empty(); }},
    {"--login-timeout",
     [](std::string_view v, Options& o) {
         std::chrono::seconds s{};
         // At most an hour; the value goes through a local, so loginTimeout is written only when
         // it parses.
         return ParseSeconds(v, s, 3600) ? (o.loginTimeout = s, true) : false;
     }},
    {"--list-burst",
     [](std::string_view v, Options& o) {
         unsigned n = 0;
         return ParseInt<unsigned>(v, n, 1, 1000000) ? (o.listBurst = n, true) : false;
     }},
    {"--list-interval",
     [](std::string_view v, Options& o) {
         long long ms = 0;
         return ParseInt<long long>(v, ms, 1, 3600000)
                    ? (o.listRefill = std::chrono::milliseconds(ms), true)
                    : false;
     }},
    {"--turn-ttl", [](std::string_view v,
                      Options& o) { return ParseSeconds(v, o.ice.turnTtl, 10LL * 365 * 86400); }},
    {"--allow-list", [](std::string_view v, Options& o) { return o.allowListPath = v, true; }},
    {"--idle-timeout",
     [](std::string_view v, Options& o) { return ParseSeconds(v, o.idleTimeout, 3600); }},
    {"--max-connections",
     [](std::string_view v, Options& o) {
         // Unlike --max-connections-per-address, zero is refused here.
         return ParseInt<std::size_t>(v, o.maxConnections, 1, 1000000);
     }},
    {"--redis",
     [](std::string_view v, Options& o) {
         // Only a colon somewhere in the value is required; host and port are not checked here.
         return o.redis = v, !v.empty() && v.rfind(':') != std::string_view::npos;
     }},
    // The same rule as for the names other nodes announce: it ends up inside Redis keys.
    {"--node-id", [](std::string_view v, Options& o) { return o.nodeId = v, ValidNodeName(v); }},
    {"--lease", [](std::string_view v, Options& o) { return ParseSeconds(v, o.lease, 3600); }},
    // A cluster under faults, and limits per link and per address.
    {"--redis-timeout",
     [](std::string_view v, Options& o) {
         long long ms = 0;
         // At least 10 ms and at most a minute.
         return ParseInt<long long>(v, ms, 10, 60000)
                    ? (o.redisTimeout = std::chrono::milliseconds(ms), true)
                    : false;
     }},
    {"--cluster-secret-file",
     [](std::string_view v, Options& o) { return o.clusterSecretFile = v, !v.empty(); }},
    {"--max-connections-per-address",
     [](std::string_view v, Options& o) {
         // Zero is allowed and, per the usage text, means no cap per address.
         return ParseInt<std::size_t>(v, o.maxConnectionsPerAddress, 0, 1000000);
     }},
    {"--login-burst",
     [](std::string_view v, Options& o) {
         unsigned n = 0;
         return ParseInt<unsigned>(v, n, 1, 1000000) ? (o.loginBurst = n, true) : false;
     }},
    {"--login-interval",
     [](std::string_view v, Options& o) {
         long long ms = 0;
         return ParseInt<long long>(v, ms, 1, 3600000)
                    ? (o.loginRefill = std::chrono::milliseconds(ms), true)
                    : false;
     }},
    {"--log-level",
     [](std::string_view v, Options& o) {
         // The same names the log lines print, so "warn" is taken and "warning" is not.
         const auto level = ParseLogLevel(v);
         // An unknown name leaves logLevel as it was and fails the option.
         if (level)
             o.logLevel = *level;
         return level.has_value();
     }},
};

// The argument CLI11 could not place: an option it does not know, or a stray word.
OptionsError Unexpected(std::string_view arg) {
    // For "--nope=3" only "--nope" is named, so the value is not echoed.
    if (arg.starts_with("--"))
        return OptionsError{"unknown option: " + std::string(arg.substr(0, arg.find('=')))};
    return OptionsError{"unexpected argument: " + std::string(arg)};
}

// A linear scan of kSettings; flags such as --help and --allow-anonymous are not in it and so take
// no value.
bool TakesValue(std::string_view name) {
    for (const Setting& s : kSettings)
        if (name == s.name)
            return true;
    return false;
}

// CLI11 reads "--name=" as "--name" followed by the next argument; here it means an empty value,
// so such an argument is split in two unless it is itself the value of the option before it.
std::vector<std::string> SplitEmptyValues(int argc, const char* const* argv) {
    std::vector<std::string> args;
    // isValue marks the word right after an option that takes a value; that word is passed through
    // whole even when it looks like "--x=".
    bool isValue = false;
    // Starting at 1 keeps argv[0], the program name, out of the list given to CLI11.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (isValue) {
            isValue = false;
        } else if (TakesValue(arg)) {
            isValue = true;
        } else if (arg.ends_with('=') && TakesValue(arg.substr(0, arg.size() - 1))) {
            args.emplace_back(arg.substr(0, arg.size() - 1));
            args.emplace_back();
            // Skips the push below, which would add the unsplit argument after its two halves.
            continue;
        }
        args.emplace_back(arg);
    }
    return args;
}

} // namespace

std::variant<Options, OptionsError> ParseOptions(int argc, const char* const* argv) {
    // Fields not named on the command line keep the defaults Options declares.
    Options o;
    CLI::App app("velanti-platform");
    // --help prints UsageText() (main does); unknown words are reported in our own words.
    app.set_help_flag();
    // Unknown words stay in remaining() instead of throwing, so Unexpected can word the error.
    app.allow_extras();
    app.add_flag("-h,--help", o.help);
    app.add_flag("--allow-anonymous", o.allowAnonymous);
    for (const Setting& s : kSettings) {
        // Checked as each occurrence is read, so the first bad value is the one reported and a
        // repeated option keeps its last value.
        app.add_option(s.name,
                       [&o, s](const CLI::results_t& values) {
                           // Each occurrence arrives as it is read; --stun, --turn and
                           // --allowed-origin append each one, while the other options overwrite.
                           for (const auto& v : values)
                               if (!s.take(v, o))
                                   throw BadValue(std::string("bad value for ") + s.name + ": " +
                                                  v);
                           return true;
                       })
            ->trigger_on_parse()
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    // args holds the words after the program name, split where needed.
    auto args = SplitEmptyValues(argc, argv);
    std::reverse(args.begin(), args.end()); // the order CLI11 takes a vector in
    try {
        app.parse(args);
    } catch (const BadValue& e) {
        // A refused value ends the parse at once; later arguments are not read.
        return OptionsError{e.what()};
    } catch (const CLI::ArgumentMismatch&) {
        // Every option takes the next argument whatever it is, so a value is missing only
        // after the last one.
        const std::string_view last = argv[argc - 1];
        return OptionsError{"missing value for " + std::string(last.substr(0, last.find('=')))};
    } catch (const CLI::ParseError& e) {
        // Other CLI11 parse errors pass through with CLI11's own message.
        return OptionsError{e.what()};
    }
    // Only the first leftover word is reported.
    if (const auto extras = app.remaining(); !extras.empty())
        return Unexpected(extras.front());
    // A certificate without its key, or a key without its certificate, is refused; both empty
    // means plain ws only.
    if (o.tlsCert.empty() != o.tlsKey.empty())
        return OptionsError{"--tls-cert and --tls-key go together"};
    // The file and command-line forms of the TURN secret exclude each other whichever comes first;
    // the TURN credential follows the same rule below.
    if (!o.turnSecretFile.empty() && !o.ice.turnSecret.empty())
        return OptionsError{"--turn-secret and --turn-secret-file exclude each other"};
    if (!o.turnCredentialFile.empty() && !o.ice.turnCredential.empty())
        return OptionsError{"--turn-credential and --turn-credential-file exclude each other"};
    if (!o.redis.empty() && o.clusterSecretFile.empty())
        return OptionsError{"--redis needs --cluster-secret-file: without the cluster secret "
                            "anyone who can reach Redis could place calls in a node's name"};
    // An audience alone is refused; the message names the key options AuthConfigured looks for.
    if (!o.authAudience.empty() && !AuthConfigured(o))
        return OptionsError{"--auth-audience needs --auth-secret-file or --auth-public-key"};
    // The checks above only compare options; no file named here is opened or read.
    return o;
}

} // namespace velanti::platform
