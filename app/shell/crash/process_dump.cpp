/*
 * Writes the process dump from inside the fatal signal handler. WriteProcessDump first stops and
 * collects the other threads. It then reads the process identity, command line, auxiliary vector
 * and mapping table from /proc/self into the scratch block. Everything goes as one CoreContents to
 * WriteElfCore, through a DumpOutput bound to the file. The faulting thread's registers come from
 * its signal context; the others' come from records they filled in answer to the request signal.
 */
#include "process_dump.h"

#include "dump_output.h"
#include "elf_core.h"
#include "proc_files.h"

#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti::app::crash {
namespace {

// How long the other threads get to record their registers. A thread that has the request
// signal blocked, or sleeps uninterruptibly, is dumped without them.
constexpr time_t kThreadStopSeconds = 2;

// Lets StreamFile, which takes a plain function and a context pointer, feed a MappingTable.
void FeedTable(void* table, const char* text, size_t length) {
    static_cast<MappingTable*>(table)->Feed(text, length);
}

void ReadProcessInfo(CoreProcess& process) {
    process.pid = getpid();
    process.parent = getppid();
    process.group = getpgrp();
    process.session = static_cast<pid_t>(syscall(SYS_getsid, 0));
    process.uid = getuid();
    process.gid = getgid();

    const ssize_t commandLength =
        ReadSmallFile("/proc/self/comm", process.command, sizeof process.command);
    // /proc/self/comm ends with a newline; turning it into NUL ends the name there.
    for (ssize_t i = 0; i < commandLength; ++i) {
        if (process.command[i] == '\n')
            process.command[i] = '\0';
    }

    // Arguments are NUL-separated in /proc; the dump shows them separated by spaces.
    ssize_t length =
        ReadSmallFile("/proc/self/cmdline", process.arguments, sizeof process.arguments - 1);
    // One byte was held back from the read so the terminator below always fits; a failed read
    // counts as empty.
    if (length < 0)
        length = 0;
    // Trailing NULs are dropped so the text does not end in spaces: "a\0b\0" (4 bytes) becomes "a
    // b".
    while (length > 0 && process.arguments[length - 1] == '\0')
        --length;
    for (ssize_t i = 0; i < length; ++i) {
        if (process.arguments[i] == '\0')
            process.arguments[i] = ' ';
    }
    process.arguments[length] = '\0';
}

// Starts the table afresh, so that a file that fails half-way leaves nothing behind.
bool ReadMappings(const char* path, MappingTable& table, CrashScratch& scratch) {
    // The scratch buffers are reused, so a second call (maps after a failed smaps) replaces
    // whatever the first stored.
    table = MappingTable(scratch.mappings, CrashScratch::kMaxMappings, scratch.names,
                         sizeof scratch.names, scratch.line, sizeof scratch.line);
    return StreamFile(path, scratch.chunk, sizeof scratch.chunk, FeedTable, &table);
}

size_t CollectThreads(const Fault& fault, CrashScratch& scratch, int requestSignal) {
    // scratch.chunk holds directory records only while ListThreadIds runs, so the mapping reads
    // can use it afterwards.
    const size_t listed = ListThreadIds(scratch.threadIds, CrashScratch::kMaxThreads, scratch.chunk,
                                        sizeof scratch.chunk);
    if (requestSignal != 0) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kThreadStopSeconds;
        StopOtherThreads(fault.thread, scratch.threadIds, listed, requestSignal, deadline);
    }

    CaptureCpuState(*fault.context, scratch.faultingCpu);
    // Slot 0 is always the faulting thread, with registers taken from its signal context rather
    // than from a record.
    CoreThread& faulting = scratch.coreThreads[0];
    faulting = CoreThread{};
    faulting.tid = fault.thread;
    faulting.cpu = &scratch.faultingCpu;
    std::memcpy(&faulting.blockedSignals, &fault.context->uc_sigmask,
                sizeof faulting.blockedSignals);

    size_t count = 1;
    // The faulting thread is skipped because it already has slot 0. Threads that never recorded
    // keep CoreThread{}'s defaults for cpu and mask.
    for (size_t i = 0; i < listed && count < CrashScratch::kMaxThreads; ++i) {
        if (scratch.threadIds[i] == fault.thread)
            continue;
        CoreThread& thread = scratch.coreThreads[count++];
        thread = CoreThread{};
        thread.tid = scratch.threadIds[i];
        if (const ThreadRecord* record = CapturedRecord(thread.tid)) {
            thread.cpu = &record->cpu;
            thread.blockedSignals = record->blockedSignals;
        }
    }
    return count;
}

} // namespace

bool WriteProcessDump(int fd, const Fault& fault, CrashScratch& scratch, int requestSignal) {
    CoreContents contents;
    // Other threads first: once they wait, the mappings and memory stop changing.
    contents.threadCount = CollectThreads(fault, scratch, requestSignal);
    contents.threads = scratch.coreThreads;
    ReadProcessInfo(contents.process);

    contents.signal = fault.signal;
    contents.signalCode = fault.info != nullptr ? fault.info->si_code : 0;
    contents.signalErrno = fault.info != nullptr ? fault.info->si_errno : 0;
    siginfo_t noInfo{};
    noInfo.si_signo = fault.signal;
    // noInfo outlives every use, since WriteElfCore is called in this same scope.
    contents.signalInfo = fault.info != nullptr ? fault.info : &noInfo;
    contents.signalInfoLength = sizeof(siginfo_t);

    const ssize_t auxvLength = ReadSmallFile("/proc/self/auxv", scratch.auxv, sizeof scratch.auxv);
    contents.auxv = scratch.auxv;
    contents.auxvLength = auxvLength > 0 ? static_cast<size_t>(auxvLength) : 0;

    contents.pageSize = scratch.pageSize;

    // smaps tells which mappings their owners keep out of dumps and which are device memory;
    // maps, the fallback, only names them.
    MappingTable table(scratch.mappings, CrashScratch::kMaxMappings, scratch.names,
                       sizeof scratch.names, scratch.line, sizeof scratch.line);
    // If smaps cannot be opened or read, maps is read instead. Its records carry no VmFlags, so
    // ClassifyMapping sees no dd, io or pf flags.
    if (!ReadMappings("/proc/self/smaps", table, scratch))
        ReadMappings("/proc/self/maps", table, scratch);
    table.Finish();
    contents.mappings = &table;

    DumpOutput out(fd, scratch.output, sizeof scratch.output, scratch.copy, sizeof scratch.copy,
                   contents.pageSize);
    return WriteElfCore(contents, out);
}

} // namespace velanti::app::crash
