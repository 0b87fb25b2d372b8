#include "diagnostic_log.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velanti::app {

bool DiagnosticsEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("VELANTI_LOG");
        return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
    }();
    return enabled;
}

void Diagnostic(std::string_view line) {
    if (!DiagnosticsEnabled()) {
        return;
    }
    // One write per line, so lines from different threads never interleave.
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

} // namespace velanti::app
