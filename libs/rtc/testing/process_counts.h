// What this process holds right now, read from /proc/self: open descriptors, threads and resident
// memory. The resource tests and benchmarks compare these before and after calls.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

namespace velanti::testing {

// Entries of a /proc directory, without "." and "..".
inline std::size_t ProcEntries(const char* directory) {
    std::size_t n = 0;
    if (DIR* dir = opendir(directory)) {
        while (const dirent* e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

inline std::size_t OpenDescriptors() {
    return ProcEntries("/proc/self/fd") - 1; // the directory being read
}

inline std::size_t ThreadCount() {
    return ProcEntries("/proc/self/task");
}

// VmRSS in KiB; 0 when it cannot be read.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// Waits until `count()` is at most `limit`, for up to 10 s: threads end, and objects are finalised
// on the library thread, shortly after they are released. Returns the last count.
template <typename Count> std::size_t SettleTo(Count count, std::size_t limit) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t now = count();
    while (now > limit && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        now = count();
    }
    return now;
}

} // namespace velanti::testing
