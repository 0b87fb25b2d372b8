/*
 * Implements the token subcommand. Parse walks argv into a ToolArgs. RunTokenTool then reads the
 * one given key file with ReadSecretFile, stores its bytes as the HS256 secret or the PEM private
 * key depending on the option used, and prints the token that IssueToken makes. Argument errors
 * print the usage text and return 2; file or signing errors return 1 and name the file.
 */
#include "auth/token_tool.h"

#include "auth/secret_file.h"
#include "auth/token_issuer.h"

#include <charconv>
#include <string>
#include <string_view>

namespace velanti::platform {

const char* TokenToolUsage() {
    return R"(Usage: velanti-platform token (--secret-file FILE | --private-key FILE)
                        [--sub ID] [--calls ID[,ID...] | --calls '*'] --ttl SECONDS
                        [--audience NAME]

Prints one access token (a signed JSON Web Token) for a platform started with the matching
--auth-secret-file or --auth-public-key.

  --secret-file FILE   sign with HS256 and the secret in FILE (trailing line ends ignored)
  --private-key FILE   sign with a PEM private key instead: ES256 for a P-256 key, RS256 for RSA
  --sub ID             the device ID the holder may log in as
  --calls LIST         device IDs the holder may call and see listed, comma-separated, or *
                       for every device (repeatable); at least one of --sub and --calls
  --ttl SECONDS        lifetime of the token (1 to 31536000)
  --audience NAME      the platform's --auth-audience, if it has one
)";
}

namespace {

// Holds the collected options. haveTtl records whether --ttl appeared, because claims.ttl already
// starts with a default value.
struct ToolArgs {
    std::string secretFile;
    std::string privateKeyFile;
    TokenClaims claims;
    bool haveTtl = false;
};

// A message for a bad argument list, or empty when `a` is complete.
std::string Parse(int argc, const char* const* argv, ToolArgs& a) {
    // Each option takes its value either as --name=value in one argument or as the next argument,
    // and a final option with neither is refused. An argument without both "--" and "=" also
    // consumes the next argument, then fails as an unknown option.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string value;
        const auto eq = arg.find('=');
        if (arg.starts_with("--") && eq != std::string_view::npos) {
            value = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return "missing value for " + std::string(arg);
        }
        // A repeated --secret-file, --private-key, --sub, --ttl or --audience overwrites the
        // earlier value, while --calls accumulates across repeats.
        if (arg == "--secret-file") {
            a.secretFile = value;
        } else if (arg == "--private-key") {
            a.privateKeyFile = value;
        } else if (arg == "--sub") {
            a.claims.deviceId = PeerUuid::Parse(value);
            if (!a.claims.deviceId)
                return "bad value for --sub: not a device ID";
        } else if (arg == "--calls") {
            // Each comma-separated item is either the literal * or must parse as a PeerUuid.
            // Parsed IDs are stored as id->Text(), so that form is what the token carries.
            std::string_view list = value;
            while (true) {
                const auto comma = list.find(',');
                const std::string_view item = list.substr(0, comma);
                if (item == "*")
                    a.claims.calls.emplace_back("*");
                else if (const auto id = PeerUuid::Parse(item))
                    a.claims.calls.push_back(id->Text());
                else
                    return "bad value for --calls: " + std::string(item);
                if (comma == std::string_view::npos)
                    break;
                list.remove_prefix(comma + 1);
            }
        } else if (arg == "--ttl") {
            long long s = 0;
            // from_chars must consume the whole value, so "60s" or " 60" is refused. The accepted
            // range is 1 to 365 days, that is 31536000 seconds.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), s);
            if (ec != std::errc{} || end != value.data() + value.size() || s < 1 ||
                s > 365LL * 86400)
                return "bad value for --ttl: " + value;
            a.claims.ttl = std::chrono::seconds(s);
            a.haveTtl = true;
        } else if (arg == "--audience") {
            if (value.empty())
                return "bad value for --audience: empty";
            a.claims.audience = value;
        } else {
            return "unknown option: " + std::string(arg);
        }
    }
    // Equal emptiness means both key files or neither were given; exactly one is required.
    if (a.secretFile.empty() == a.privateKeyFile.empty())
        return "give one of --secret-file and --private-key";
    if (!a.claims.deviceId && a.claims.calls.empty())
        return "give --sub, --calls or both";
    if (!a.haveTtl)
        return "missing --ttl";
    return {};
}

} // namespace

int RunTokenTool(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    ToolArgs a;
    // Help is honoured only as the sole argument.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(TokenToolUsage(), out);
        return 0;
    }
    if (const std::string problem = Parse(argc, argv, a); !problem.empty()) {
        std::fprintf(err, "velanti-platform token: %s\n\n%s", problem.c_str(), TokenToolUsage());
        return 2;
    }
    std::string error;
    SigningKey key;
    // Takes whichever path was given; it is used both for reading and for naming the file in a
    // signing error.
    const std::string& file = a.secretFile.empty() ? a.privateKeyFile : a.secretFile;
    const auto material = ReadSecretFile(file, error);
    if (!material) {
        std::fprintf(err, "velanti-platform token: %s\n", error.c_str());
        return 1;
    }
    (a.secretFile.empty() ? key.privateKeyPem : key.secret) = *material;
    // IssueToken signs with HS256 when key.secret was filled, and otherwise reads
    // key.privateKeyPem as a PEM key.
    const auto token = IssueToken(a.claims, key, std::chrono::system_clock::now(), error);
    if (!token) {
        std::fprintf(err, "velanti-platform token: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    std::fprintf(out, "%s\n", token->c_str());
    return 0;
}

} // namespace velanti::platform
