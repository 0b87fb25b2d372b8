#include "damaged_copy.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace velanti::app {
namespace {

std::string CopyName(const std::string& file, int number) {
    return number == 0 ? file + ".bad" : file + "." + std::to_string(number) + ".bad";
}

// Renames without replacing: 0, or the errno of the failure (EEXIST when `to` is taken).
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without that flag: a hard link is just as unwilling to replace.
    if (link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    return unlink(from.c_str()) == 0 ? 0 : errno;
}

} // namespace

std::string KeepDamagedCopy(const std::string& file) {
    for (int number = 0; number < kMaxDamagedCopies; ++number) {
        const std::string name = CopyName(file, number);
        const int failure = MoveWithoutReplacing(file, name);
        if (failure == 0) {
            return name;
        }
        if (failure != EEXIST) {
            return {};
        }
    }
    return {};
}

} // namespace velanti::app
