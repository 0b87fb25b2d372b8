#include "process_figures.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace velanti::bench {

ProcessFigures ReadProcessFigures() {
    ProcessFigures figures;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            long value = 0;
            if (std::sscanf(line, "VmRSS: %ld kB", &value) == 1)
                figures.rssMb = static_cast<double>(value) / 1024.0;
            else if (std::sscanf(line, "Threads: %ld", &value) == 1)
                figures.threads = static_cast<int>(value);
        }
        std::fclose(status);
    }
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] != '.')
                ++figures.descriptors;
        }
        closedir(fds);
        --figures.descriptors; // the directory stream's own descriptor
    }
    return figures;
}

} // namespace velanti::bench
