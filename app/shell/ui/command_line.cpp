/*
 * Answers the information options before any window exists. The loop scans each argument after the
 * program name. The first --help, -h or --version it meets prints its text on the given stream and
 * yields exit status 0. With none of them it yields nullopt, and every argument, Qt's included,
 * goes on unchanged.
 */
#include "command_line.h"

#include "version/build_version.h"

#include <cstring>

namespace velanti::app {

const char* UsageText() {
    return "usage: Velanti-P2P [options]\n"
           "\n"
           "The desktop program: logs this machine in to the platform as a device, calls\n"
           "devices, serves or calls a LAN peer, publishes to WHIP and shows the peer's video.\n"
           "It reads its settings from Velanti-P2P.xml in the working directory (written with\n"
           "defaults on the first run).\n"
           "\n"
           "options:\n"
           "  --help       this text\n"
           "  --version    print the program's version and exit\n"
           "\n"
           "Qt's own options (-platform NAME, -display DISPLAY, -style NAME, ...) are taken as\n"
           "in every Qt program.\n";
}

std::optional<int> AnswerInformationOptions(int argc, const char* const* argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        // strcmp compares the whole argument, so --help=x or --versions matches nothing here and
        // is left to Qt.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsageText(), out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            char version[128];
            BuildVersionText(version, sizeof version);
            std::fprintf(out, "%s\n", version);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace velanti::app
