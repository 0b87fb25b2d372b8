// velanti-device: a headless device on the Velanti SDK.
#include "device_session.h"
#include "options.h"

#include <velanti_open.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> g_stop{false};

void RequestStop(int) {
    g_stop = true;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto options = device::ParseOptions(argc, argv, error);
    if (!options) {
        if (error.empty()) {
            std::fputs(device::UsageText(), stdout);
            return 0;
        }
        std::fprintf(stderr, "velanti-device: %s\n\n%s", error.c_str(), device::UsageText());
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (Velanti_Device_Init() != 0) {
        std::fprintf(stderr, "velanti-device: the SDK did not start\n");
        return 1;
    }
    int code = 0;
    {
        device::DeviceSession session(*options);
        code = session.Run(g_stop);
    }
    Velanti_Device_Deinit();
    return code;
}
