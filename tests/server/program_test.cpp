// The velanti-platform program itself: flags, start-up messages and exit on signals.
#include "platform_harness.h"
#include "token_keys.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// The process environment, passed unchanged to each spawned program.
extern char** environ;

namespace velanti::platform::testing {
namespace {

using namespace std::chrono_literals;

// The program run with `args`; standard output through a pipe, standard error into a file.
class Program {
public:
    // Each Program gets its own error file: the process ID separates test processes, and counter
    // separates instances within one process.
    explicit Program(std::vector<std::string> args) {
        errPath_ = ::testing::TempDir() + "platform-err-" + std::to_string(getpid()) + "-" +
                   std::to_string(counter++);
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the pipe's write end and the unused read end is
        // closed. Standard error is opened on the file, truncating any earlier contents.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // argv[0] is the program path, and argv must end with a null pointer. a.data() gives the
        // non-const char* that posix_spawn takes, valid while args lives.
        args.insert(args.begin(), VELANTI_PLATFORM_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its copy of the write end, so once the child exits, read returns 0 and
        // ReadLine stops.
        close(out[1]);
        out_ = out[0];
        if (rc != 0)
            throw std::runtime_error("spawn failed");
    }
    ~Program() {
        // pid_ is -1 once WaitExit has reaped the child. Otherwise the child is killed and reaped
        // here, so it does not outlive the test.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        std::remove(errPath_.c_str());
    }

    // Standard output up to the first newline, or what came before `timeout`.
    std::string ReadLine(std::chrono::milliseconds timeout = 5s) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char c;
        while (std::chrono::steady_clock::now() < deadline) {
            // Polls in 50 ms slices so the deadline is rechecked even when nothing arrives.
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            // Reads one byte at a time so nothing past the newline is consumed and the next
            // ReadLine starts there. End of file or an error ends the line early.
            if (read(out_, &c, 1) != 1 || c == '\n')
                break;
            line.push_back(c);
        }
        return line;
    }

    // Exit status, or -1 when the program is still running after `timeout`.
    int WaitExit(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG returns at once, so the loop checks again every 10 ms until the deadline.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A death by signal maps to 128 plus its number; for example, SIGKILL (9) gives
                // 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::string ErrorOutput() const {
        std::ifstream in(errPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void Signal(int sig) const { kill(pid_, sig); }

private:
    static inline int counter = 0;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string errPath_;
};

TEST(PlatformProgram, ServesUntilASignalThenClosesLinksAndExitsCleanly) {
    // Both signals must end the program the same way: links closed and exit status 0.
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // Port 0 lets the system pick a free port, and the first line of standard output reports
        // which.
        Program program({"--port", "0"});
        const std::string line = program.ReadLine();
        const std::string prefix = "velanti-platform listening on 127.0.0.1:";
        // rfind from position 0 can match only at the start, so this is a prefix test.
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));

        WsClient device(port);
        ASSERT_EQ(Login(device, *PeerUuid::Parse("11223344-5566-7788-99AA-BBCCDDEEFF00")), 0u);
        program.Signal(sig);
        EXPECT_TRUE(device.WaitClosed());
        EXPECT_EQ(program.WaitExit(), 0);
        // Started without an allow-list, the program says on standard error that any device ID may
        // log in.
        EXPECT_NE(program.ErrorOutput().find("every device ID may log in"), std::string::npos);
    }
}

TEST(PlatformProgram, RefusesBadSettingsAtStartUp) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"--port", "http"}, 2, "bad value for --port"},
        {{"--allow-list", "/nonexistent/ids"}, 1, "cannot open allow-list"},
        {{"--stun", "a:1,b:1,c:1,d:1,e:1,f:1,g:1,h:1,i:1"}, 1, "too many ICE servers"},
        {{"--turn", "t:3478"}, 1, "--turn-user"},
        {{"--port", "0", "--listen", "not-an-address"}, 1, "bad listen address"},
        // Reachable from other hosts without tokens only when the operator says so.
        {{"--port", "0", "--listen", "0.0.0.0"}, 1, "without access tokens"},
        {{"--port", "0", "--auth-secret-file", "/nonexistent/secret"},
         1,
         "cannot read /nonexistent/secret"},
        {{"--port", "0", "--auth-public-key", "/dev/null"}, 1, "/dev/null: empty"},
        {{"--turn-secret", "s", "--turn-secret-file", "/etc/hostname"}, 2, "exclude each other"},
        {{"--auth-audience", "north"}, 2, "--auth-audience needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        Program program(c.args);
        EXPECT_EQ(program.WaitExit(), c.exitCode);
        EXPECT_NE(program.ErrorOutput().find(c.message), std::string::npos)
            << program.ErrorOutput();
    }
    // --help prints its usage on standard output and exits with success.
    Program help({"--help"});
    EXPECT_EQ(help.ReadLine().rfind("Usage: velanti-platform", 0), 0u);
    EXPECT_EQ(help.WaitExit(), 0);
}

// The platform started as an operator would, with tokens from its own tool: each key's tokens
// open links, a bad one is refused with the reason logged, and neither the secrets nor the
// tokens appear anywhere in the log, even at debug level.
TEST(PlatformProgram, TokenToolsTokensOpenLinksAndNoSecretReachesTheLog) {
    // TokenKeys makes fresh key files with the openssl program; without it, the test is skipped.
    const TokenKeys keys;
    if (!keys.Valid())
        GTEST_SKIP() << "the openssl program could not make keys";
    const std::string turnSecretFile = keys.dir + "/turn-secret";
    // The process ID makes the TURN secret text unique, so finding it in the log can only mean it
    // was written there.
    const std::string turnSecret = "turn-secret-" + std::to_string(getpid()) + "-b81e";
    std::ofstream(turnSecretFile) << turnSecret << "\n";
    const char* const device = "11223344-5566-7788-99AA-BBCCDDEEFF00";

    // Runs the program's token subcommand; the token is the first line of its standard output.
    auto makeToken = [](std::vector<std::string> args) {
        args.insert(args.begin(), "token");
        Program tool(args);
        std::string token = tool.ReadLine();
        EXPECT_EQ(tool.WaitExit(), 0) << tool.ErrorOutput();
        return token;
    };
    // hsToken is signed with the shared secret and may log in as the device. esToken is signed
    // with the EC key and allows calls to any device but names no login. foreign is signed with a
    // key the platform was not given.
    const std::string hsToken =
        makeToken({"--secret-file", keys.secretFile, "--sub", device, "--ttl", "60"});
    const std::string esToken =
        makeToken({"--private-key", keys.ec.privateFile, "--calls", "*", "--ttl=60"});
    const std::string foreign =
        makeToken({"--private-key", keys.ecOther.privateFile, "--sub", device, "--ttl", "60"});
    ASSERT_FALSE(hsToken.empty() || esToken.empty() || foreign.empty());

    Program platform({"--port", "0", "--log-level", "debug", "--auth-secret-file", keys.secretFile,
                      "--auth-public-key", keys.ec.publicFile, "--turn", "127.0.0.1:3478",
                      "--turn-secret-file", turnSecretFile});
    const std::string line = platform.ReadLine();
    // The port follows the last colon of the listening line.
    const auto colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << platform.ErrorOutput();
    const auto port = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));

    WsClient deviceLink(port, WithBearer(hsToken));
    EXPECT_EQ(Login(deviceLink, *PeerUuid::Parse(device)), 0u);
    // The ES256 token arrives as an access_token query parameter instead of a bearer header.
    WsClient viewer(port, {"/?access_token=" + esToken, {}});
    EXPECT_EQ(DeviceList(viewer), (std::set<std::string>{device}));
    // This token names no login, so the login is refused with NotAllowed, which the log checks
    // below confirm.
    EXPECT_EQ(Login(viewer, *PeerUuid::Parse(device)),
              static_cast<std::uint32_t>(Status::NotAllowed));
    EXPECT_EQ(TryUpgrade(port, WithBearer(foreign)).status, 401u);
    // One extra character breaks the signature, so the refusal does not rest on the token's claims
    // alone.
    EXPECT_EQ(TryUpgrade(port, WithBearer(hsToken + "x")).status, 401u);
    platform.Signal(SIGTERM);
    EXPECT_EQ(platform.WaitExit(), 0);

    const std::string log = platform.ErrorOutput();
    EXPECT_NE(log.find("access tokens required (HS256, ES256)"), std::string::npos) << log;
    EXPECT_NE(log.find("upgrade refused with 401: bad signature"), std::string::npos) << log;
    EXPECT_NE(log.find("access token allows no login"), std::string::npos) << log;
    // The signature part after the last dot is also checked on its own, so even a partly logged
    // token would be caught.
    for (const std::string& secret : {keys.secret, turnSecret, hsToken, esToken, foreign,
                                      hsToken.substr(hsToken.rfind('.') + 1)})
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret text in the log:\n" << log;
}

TEST(PlatformProgram, TokenToolRefusesWhatCannotMakeAToken) {
    const TokenKeys keys;
    if (!keys.Valid())
        GTEST_SKIP() << "the openssl program could not make keys";
    const std::string device = "11223344-5566-7788-99AA-BBCCDDEEFF00";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"--sub", device, "--ttl", "60"}, 2, "give one of --secret-file and --private-key"},
        {{"--secret-file", keys.secretFile, "--ttl", "60"}, 2, "give --sub, --calls or both"},
        {{"--secret-file", keys.secretFile, "--sub", "admin", "--ttl", "60"},
         2,
         "bad value for --sub"},
        {{"--secret-file", keys.secretFile, "--calls", device + ",nobody", "--ttl", "60"},
         2,
         "bad value for --calls: nobody"},
        {{"--secret-file", keys.secretFile, "--sub", device}, 2, "missing --ttl"},
        {{"--secret-file", keys.secretFile, "--sub", device, "--ttl", "0"},
         2,
         "bad value for --ttl"},
        {{"--secret-file", "/nonexistent", "--sub", device, "--ttl", "60"},
         1,
         "cannot read /nonexistent"},
        {{"--private-key", keys.ec.publicFile, "--sub", device, "--ttl", "60"},
         1,
         "not a PEM private key"},
        {{"--private-key", keys.rsa1024.privateFile, "--sub", device, "--ttl", "60"},
         1,
         "RSA key shorter than 2048 bits"},
    };
    // Copied so that "token" can be put in front of each case's arguments.
    for (auto c : cases) {
        SCOPED_TRACE(c.message);
        c.args.insert(c.args.begin(), "token");
        Program tool(c.args);
        // A refused request must print nothing on standard output, where a token would go.
        EXPECT_EQ(tool.ReadLine(), "");
        EXPECT_EQ(tool.WaitExit(), c.exitCode);
        EXPECT_NE(tool.ErrorOutput().find(c.message), std::string::npos) << tool.ErrorOutput();
        // The secret file's contents must not appear in any error message.
        EXPECT_EQ(tool.ErrorOutput().find(keys.secret), std::string::npos);
    }
}

TEST(PlatformProgram, WarnsThatASecretOnTheCommandLineIsVisible) {
    // A TURN secret given as a flag still lets the program start, but it must warn on standard
    // error that the secret is visible to local users.
    Program program({"--port", "0", "--turn", "127.0.0.1:3478", "--turn-secret", "s3"});
    EXPECT_EQ(program.ReadLine().rfind("velanti-platform listening on", 0), 0u);
    program.Signal(SIGTERM);
    EXPECT_EQ(program.WaitExit(), 0);
    EXPECT_NE(program.ErrorOutput().find("--turn-secret is visible to every local user"),
              std::string::npos)
        << program.ErrorOutput();
}

} // namespace
} // namespace velanti::platform::testing
