// velanti-platform: the reference signalling platform, and its access-token tool.
#include "auth/token_tool.h"
#include "log.h"
#include "options.h"
#include "server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <variant>

using namespace velanti::platform;

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "token") == 0)
        return RunTokenTool(argc - 1, argv + 1, stdout, stderr);
    auto parsed = ParseOptions(argc, argv);
    if (auto* e = std::get_if<OptionsError>(&parsed)) {
        std::fprintf(stderr, "velanti-platform: %s\n\n%s", e->message.c_str(), UsageText());
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    SetLogLevel(options.logLevel);
    if (!options.ice.turnSecret.empty())
        VELANTI_PLATFORM_LOG(Warn, "--turn-secret is visible to every local user in the process "
                                   "list; use --turn-secret-file");
    if (!options.ice.turnCredential.empty())
        VELANTI_PLATFORM_LOG(Warn, "--turn-credential is visible to every local user in the "
                                   "process list; use --turn-credential-file");
    // A peer that vanishes mid-write must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    RaiseFdLimit();

    boost::asio::io_context io(1);
    std::string error;
    Server server(io, options, error);
    if (!error.empty() || !server.Start(error)) {
        std::fprintf(stderr, "velanti-platform: %s\n", error.c_str());
        return 1;
    }
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    boost::asio::steady_timer deadline(io);
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
        if (ec)
            return;
        VELANTI_PLATFORM_LOG(Info, "signal %d: shutting down", signal);
        server.Stop([&] { io.stop(); });
        // Links still upgrading end by their own time-out; do not wait for them.
        deadline.expires_after(std::chrono::seconds(3));
        deadline.async_wait([&](const boost::system::error_code& waitEc) {
            if (!waitEc)
                io.stop();
        });
    });
    // Announced once a signal would be handled: a script may stop the platform right after.
    // Tests and scripts that pass --port 0 read the chosen port from this line.
    std::printf("velanti-platform listening on %s:%u\n", options.listen.c_str(),
                unsigned{server.Port()});
    if (server.TlsPort() != 0)
        std::printf("velanti-platform listening for wss on %s:%u\n", options.listen.c_str(),
                    unsigned{server.TlsPort()});
    std::fflush(stdout);

    io.run();
    VELANTI_PLATFORM_LOG(Info, "stopped");
    return 0;
}
