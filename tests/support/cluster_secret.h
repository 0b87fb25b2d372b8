// A cluster secret file for platform nodes started by tests and benchmarks: one per process,
// 64 random hex digits, readable by its owner only, removed when the process ends.
#pragma once

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace velanti::testing {

inline const std::string& ClusterSecretFile() {
    struct File {
        std::string path;
        File() {
            char name[] = "/tmp/velanti-cluster-secret-XXXXXX";
            const int fd = mkstemp(name);
            if (fd < 0)
                throw std::runtime_error("cannot create a cluster secret file");
            path = name;
            std::uint8_t raw[32] = {};
            std::string hex;
            if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw))
                throw std::runtime_error("no random bytes for the cluster secret");
            for (const std::uint8_t b : raw) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", b);
                hex += two;
            }
            hex += '\n';
            const bool written =
                write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size());
            close(fd);
            if (!written)
                throw std::runtime_error("cannot write the cluster secret file");
        }
        ~File() { unlink(path.c_str()); }
    };
    static const File file;
    return file.path;
}

} // namespace velanti::testing
