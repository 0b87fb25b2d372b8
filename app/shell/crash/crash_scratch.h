// Everything the crash handler needs, allocated once at installation: a signal handler must not
// allocate. The block is reserved with mmap (pages are only backed once the handler touches them)
// and marked MADV_DONTDUMP, so it stays out of the dumps themselves.
#pragma once

#include "cpu_state.h"
#include "elf_core.h"
#include "memory_map.h"
#include "thread_capture.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace velanti::app::crash {

struct CrashScratch {
    static constexpr size_t kMaxMappings = 16384; // program headers are counted in 16 bits
    static constexpr size_t kNameBytes = 1 << 20;
    static constexpr size_t kLineBytes = 8192;
    static constexpr size_t kChunkBytes = 64 * 1024;
    static constexpr size_t kOutputBytes = 64 * 1024;
    static constexpr size_t kCopyBytes = 256 * 1024;
    static constexpr size_t kMaxThreads = 1024;
    static constexpr size_t kAuxvBytes = 8192;
    static_assert(kMaxMappings < 0xffff);

    MappingRecord mappings[kMaxMappings];
    char names[kNameBytes];
    char line[kLineBytes];
    char chunk[kChunkBytes];
    uint8_t output[kOutputBytes];
    uint8_t copy[kCopyBytes];
    ThreadRecord threads[kMaxThreads];
    pid_t threadIds[kMaxThreads];
    CoreThread coreThreads[kMaxThreads];
    uint8_t auxv[kAuxvBytes];
    CpuState faultingCpu;
    uint64_t pageSize = 4096; // read at installation
};

// Maps and constructs the block; nullptr if the memory cannot be had.
CrashScratch* CreateCrashScratch();

} // namespace velanti::app::crash
