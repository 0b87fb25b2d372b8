// Gathers what the dump describes (threads, mappings, auxiliary vector, command line) and
// writes it to an open file. Runs inside the fatal signal handler: system calls only, storage
// from the pre-allocated scratch block.
#pragma once

#include "crash_scratch.h"

#include <csignal>
#include <sys/types.h>
#include <ucontext.h>

namespace velanti::app::crash {

struct Fault {
    int signal = 0;
    const siginfo_t* info = nullptr;
    const ucontext_t* context = nullptr;
    pid_t thread = 0;
};

// `requestSignal` 0: the other threads are listed without registers and keep running.
// Returns false if the file could not be written completely.
bool WriteProcessDump(int fd, const Fault& fault, CrashScratch& scratch, int requestSignal);

} // namespace velanti::app::crash
