// Registers of the threads that did not fault. While the dump is written, the faulting thread
// asks every other thread, with a signal of its own, to record the context it was interrupted
// in and then to wait for the end of the process. The threads stop changing memory, and the
// debugger shows each one where it was. A thread that faults while the dump is being written
// records its own fault context the same way and waits too.
//
// Records are claimed without locks (one atomic counter); everything here is
// async-signal-safe.
#pragma once

#include "cpu_state.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

namespace velanti::app::crash {

struct ThreadRecord {
    std::atomic<pid_t> tid{0};
    std::atomic<int> state{0}; // 0, kRecordRequested or kRecordCaptured
    uint64_t blockedSignals = 0;
    CpuState cpu;
};

// States of a thread record.
inline constexpr int kRecordRequested = 1;
inline constexpr int kRecordCaptured = 2;

// Storage for the records; set once at installation.
void AttachThreadRecords(ThreadRecord* records, size_t capacity);

// Installs the handler of `requestSignal` when nothing else handles that signal. Returns false
// (other threads are then dumped without registers) when the signal is taken.
bool InstallThreadCapture(int requestSignal);

// For a thread that faulted while another writes the dump: records its own context.
void RecordOwnContext(pid_t self, const ucontext_t& context);

// Sends the request to each listed thread except `self` that has not recorded itself yet, and
// waits until every one has, or until the CLOCK_MONOTONIC `deadline`.
void StopOtherThreads(pid_t self, const pid_t* tids, size_t count, int requestSignal,
                      const timespec& deadline);

// The record of `tid` if it holds registers, else nullptr.
const ThreadRecord* CapturedRecord(pid_t tid);

// Waits for the end of the process.
[[noreturn]] void WaitForProcessEnd();

} // namespace velanti::app::crash
