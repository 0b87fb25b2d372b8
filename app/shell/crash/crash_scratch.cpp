/*
 * Reserves the handler's scratch block with an anonymous private mapping, excludes it from kernel
 * core dumps, and constructs CrashScratch in place.
 */
#include "crash_scratch.h"

#include <new>
#include <sys/mman.h>

namespace velanti::app::crash {

CrashScratch* CreateCrashScratch() {
    void* block = mmap(nullptr, sizeof(CrashScratch), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    madvise(block, sizeof(CrashScratch), MADV_DONTDUMP);
    return new (block) CrashScratch;
}

} // namespace velanti::app::crash
