// Loads arbitrary file contents as the platform's allow-list. An accepted list holds only
// identities whose text form reads back to the same identity; a refused one names its file.
#include "allow_list.h"

#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace velanti::platform;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// One in-memory file for the whole run, rewritten for every input.
int ListFile() {
    static const int kFd = memfd_create("allow-list", 0);
    return kFd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ListFile();
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const auto loaded = LoadAllowList(path);
    if (const auto* error = std::get_if<std::string>(&loaded)) {
        Require(error->starts_with(path + ":"));
        return 0;
    }
    for (const PeerUuid& id : std::get<AllowList>(loaded)) {
        const std::string text = id.Text();
        Require(text.size() == 36);
        const auto again = PeerUuid::Parse(text);
        Require(again.has_value() && *again == id);
    }
    return 0;
}
