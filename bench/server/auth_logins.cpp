// Scenario: what checking access tokens costs a login. The platform (the real program, in its
// own process) is run three times in one run: without tokens, with HS256 tokens and with ES256
// tokens; each time N devices connect, upgrade (presenting their own token) and log in, with a
// bounded number in flight. Reports logins per second and the platform's CPU time per login.
//
//   velanti_platform_auth_logins [--logins N] [--program PATH]
#include "auth/token_issuer.h"
#include "idle_device.h"
#include "scenario_processes.h"
#include "server.h"

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
using Tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace velanti::platform;
using namespace velanti::platform::bench;

namespace {

struct Mode {
    const char* name;
    std::vector<std::string> flags; // platform flags that switch tokens on
    SigningKey key;                 // empty: no tokens
};

PeerUuid DeviceId(std::size_t n) {
    const auto v = static_cast<std::uint32_t>(n);
    return PeerUuid{{0xA0000000u | v, v, 0x5151, v}};
}

struct Figures {
    double loginsPerSecond = 0;
    double cpuMicrosPerLogin = 0;
};

// Logs `count` devices in, each on its own link; the links are closed afterwards. Nothing when
// a login fails.
std::optional<Figures> RunLogins(const std::string& program, const Mode& mode, std::size_t count) {
    // Tokens are made before the clock starts: issuing is the operator's cost, not the platform's.
    std::vector<std::string> tokens(count);
    if (!mode.key.secret.empty() || !mode.key.privateKeyPem.empty())
        for (std::size_t i = 0; i < count; ++i) {
            std::string error;
            TokenClaims claims;
            claims.deviceId = DeviceId(i);
            claims.ttl = std::chrono::seconds(600);
            const auto token =
                IssueToken(claims, mode.key, std::chrono::system_clock::now(), error);
            if (!token) {
                std::fprintf(stderr, "%s: %s\n", mode.name, error.c_str());
                return std::nullopt;
            }
            tokens[i] = *token;
        }
    std::vector<std::string> args{program, "--port", "0", "--log-level", "warn"};
    args.insert(args.end(), mode.flags.begin(), mode.flags.end());
    const Child platform(args, true);
    const Tcp::endpoint server(net::ip::make_address("127.0.0.1"), AnnouncedPort(platform));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    net::io_context io(1);
    std::vector<std::shared_ptr<IdleDevice>> devices;
    devices.reserve(count);
    const double cpuBefore = CpuSeconds(platform.Pid());
    const auto t0 = Clock::now();
    const std::size_t failed = LogInWindowed(
        io, count, 64,
        [&](std::size_t n) {
            return std::pair(std::make_shared<IdleDevice>(io, DeviceId(n), tokens[n]), server);
        },
        devices);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds(platform.Pid()) - cpuBefore;
    if (failed) {
        std::fprintf(stderr, "%s: %zu of %zu logins failed\n", mode.name, failed, count);
        return std::nullopt;
    }
    return Figures{static_cast<double>(count) / seconds, cpu * 1e6 / static_cast<double>(count)};
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t logins = 5000;
    std::string program = VELANTI_PLATFORM_PROGRAM;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--logins"))
            logins = std::stoul(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--program"))
            program = argv[i + 1];
    }
    RaiseFdLimits(logins + 1000);
    std::signal(SIGPIPE, SIG_IGN);

    // Keys for this run only, in a private directory.
    char pattern[] = "/tmp/velanti-auth-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::string dir = pattern;
    const std::string secretFile = dir + "/secret";
    const std::string ecKey = dir + "/ec.key";
    const std::string ecPub = dir + "/ec.pub";
    const bool keysMade =
        Run("head -c 32 /dev/urandom | base64 > " + secretFile) &&
        Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + ecKey +
            " 2>/dev/null && openssl pkey -in " + ecKey + " -pubout -out " + ecPub +
            " 2>/dev/null");
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string secret = read(secretFile);
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == ' '))
        secret.pop_back();
    const Mode modes[] = {
        {"no tokens", {}, {}},
        {"HS256 tokens", {"--auth-secret-file", secretFile}, {secret, ""}},
        {"ES256 tokens", {"--auth-public-key", ecPub}, {"", read(ecKey)}},
    };
    int status = keysMade ? 0 : 1;
    if (keysMade) {
        std::printf("logins, each on its own link (%zu per mode, 64 in flight):\n", logins);
        for (const auto& mode : modes) {
            const auto figures = RunLogins(program, mode, logins);
            if (!figures) {
                status = 1;
                break;
            }
            std::printf("  %-13s %8.0f logins/s, platform CPU %6.1f us per login\n", mode.name,
                        figures->loginsPerSecond, figures->cpuMicrosPerLogin);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
