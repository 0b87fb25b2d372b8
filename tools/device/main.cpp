// velanti-device: a headless device on the Velanti SDK.
#include "device_session.h"
#include "options.h"

#include <velanti_open.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

// Set by SIGINT and SIGTERM; lock-free, so the handler may set it.
std::atomic<bool> stopRequested{false};

// Only stores to the lock-free flag; RunUntilDone notices it within about 100 ms.
void RequestStop(int /*signal*/) {
    stopRequested = true;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = velanti::device::ParseOptions(argc, argv, error);
    if (!options) {
        // No options and no error means --help: the usage goes to stdout and the exit code is 0.
        // Parse errors exit with 2.
        if (error.empty()) {
            std::fputs(velanti::device::UsageText(), stdout);
            return 0;
        }
        std::fprintf(stderr, "velanti-device: %s\n\n%s", error.c_str(),
                     velanti::device::UsageText());
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // With SIGPIPE ignored, a write to a closed pipe fails instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (Velanti_Device_Init() != 0) {
        std::fprintf(stderr, "velanti-device: the SDK did not start\n");
        return 1;
    }
    int code = 0;
    {
        // The inner scope runs the session's destructor before Velanti_Device_Deinit.
        velanti::device::DeviceSession session(*options);
        code = session.Run(stopRequested);
    }
    Velanti_Device_Deinit();
    return code;
}
