/*
 * Reads /proc/self files with open, read and getdents64 only, so the code can run in a fatal
 * signal handler. ReadSome retries a read cut short by a signal. ReadSmallFile fills one buffer,
 * StreamFile hands a file on chunk by chunk, and ListThreadIds walks the raw directory records of
 * /proc/self/task.
 */
#include "proc_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti::app::crash {
namespace {

ssize_t ReadSome(int fd, void* buffer, size_t capacity) {
    for (;;) {
        const ssize_t n = read(fd, buffer, capacity);
        // EINTR means a signal arrived before any byte was read; any other result (data, end or
        // error) goes back to the caller.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// linux_dirent64: d_ino u64 at 0, d_off s64 at 8, d_reclen u16 at 16, d_type u8 at 18,
// d_name (NUL-terminated) from 19.
constexpr size_t kDirentLength = 16;
constexpr size_t kDirentName = 19;

} // namespace

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

ssize_t ReadSmallFile(const char* path, void* buffer, size_t capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t used = 0;
    while (used < capacity) {
        const ssize_t n = ReadSome(fd, static_cast<char*>(buffer) + used, capacity - used);
        // An error after some bytes still returns what was read, since -1 is kept for a failed
        // open. No terminator is added.
        if (n <= 0)
            break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<ssize_t>(used);
}

bool StreamFile(const char* path, char* chunk, size_t chunkSize,
                void (*sink)(void* context, const char* text, size_t length), void* context) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (;;) {
        const ssize_t n = ReadSome(fd, chunk, chunkSize);
        if (n == 0)
            break;
        if (n < 0) {
            ok = false;
            break;
        }
        // Chunks passed before a failed read are not taken back, because the sink has already seen
        // them.
        sink(context, chunk, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

size_t ListThreadIds(pid_t* ids, size_t capacity, char* buffer, size_t bufferSize) {
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t count = 0;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buffer, bufferSize);
        if (n <= 0)
            break;
        for (long at = 0; at + static_cast<long>(kDirentName) < n;) {
            const auto* record = reinterpret_cast<const uint8_t*>(buffer + at);
            // d_reclen is put together byte by byte, low byte first, so no aligned access is
            // needed.
            const size_t recordLength = static_cast<size_t>(record[kDirentLength]) |
                                        (size_t{record[kDirentLength + 1]} << 8);
            // A zero length would never advance the walk.
            if (recordLength == 0)
                break;
            long id = 0;
            bool numeric = true;
            const char* name = reinterpret_cast<const char*>(record + kDirentName);
            // Entries such as "." and "..", or an empty name, are not thread ids.
            if (name[0] == '\0')
                numeric = false;
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                id = id * 10 + (*c - '0');
            }
            // Ids past capacity are dropped, but the directory is still read to its end.
            if (numeric && count < capacity)
                ids[count++] = static_cast<pid_t>(id);
            at += static_cast<long>(recordLength);
        }
    }
    close(fd);
    return count;
}

} // namespace velanti::app::crash
