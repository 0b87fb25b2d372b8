// A process dump in the ELF core layout that debuggers open beside the program file:
//
//   ELF header | program headers: PT_NOTE, then one PT_LOAD per mapping | notes | memory...
//
// The notes carry, in this order: the faulting thread's NT_PRSTATUS (signal, ids, registers) and
// NT_PRFPREG, the process's NT_PRPSINFO, NT_SIGINFO, NT_AUXV and NT_FILE (which file is mapped
// where, so the debugger finds the shared libraries), then NT_PRSTATUS and NT_PRFPREG of every
// other thread. Memory starts at the first page boundary after the notes; each PT_LOAD names
// its range, and its bytes when the mapping is dumped.
#pragma once

#include "cpu_state.h"
#include "dump_output.h"
#include "memory_map.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace velanti::app::crash {

struct CoreProcess {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    char command[16] = {};   // NUL-terminated unless all 16 are used
    char arguments[80] = {}; // the command line, arguments separated by spaces
};

struct CoreThread {
    pid_t tid = 0;
    const CpuState* cpu = nullptr; // nullptr: its registers could not be captured
    uint64_t blockedSignals = 0;
};

struct CoreContents {
    CoreProcess process;
    const CoreThread* threads = nullptr; // the faulting thread first
    size_t threadCount = 0;
    int signal = 0; // the signal that ends the process; every thread's status names it
    int signalCode = 0;
    int signalErrno = 0;
    const void* signalInfo = nullptr; // the kernel's siginfo record as the handler received it
    size_t signalInfoLength = 0;
    const uint8_t* auxv = nullptr; // /proc/self/auxv
    size_t auxvLength = 0;
    const MappingTable* mappings = nullptr;
    uint64_t pageSize = 4096;
};

// Writes the whole dump through `out`. Returns false if any write failed.
bool WriteElfCore(const CoreContents& contents, DumpOutput& out);

} // namespace velanti::app::crash
