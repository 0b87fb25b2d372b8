// The desktop program's crash dump writer. Once installed, a fault in any thread (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) writes one full process dump, named
// "<program> YYYYMMDD HHMMSS.dmp" after the local time of the fault, into the current working
// directory, and then ends the process with that signal. The dump is an ELF core file:
// `gdb <program file> "<dump>"` shows every thread's stack and the loaded libraries.
#pragma once

#include <csignal>

namespace velanti::app {

// Prepares everything the handler needs (memory, the local time zone's offsets, a signal stack
// for the calling thread) and installs the handlers. Call it once, from the thread that runs the
// user interface; later calls change nothing. Returns false (and installs nothing) if
// `programName` is null or the memory cannot be reserved.
bool InstallCrashDumpWriter(const char* programName);

// Gives the calling thread its own signal stack, so that a stack overflow in it still produces a
// dump: without one, the handler runs on the thread's own stack, which works for every fault but
// that one. The stack is released when the thread ends. Returns false if it cannot be set up.
bool EnableCrashStackForThisThread();

// The fatal-signal handler (installed by InstallCrashDumpWriter). Runs on the faulting thread and
// touches no state of the program.
void WriteCrashDump(int signal, siginfo_t* info, void* context);

} // namespace velanti::app
