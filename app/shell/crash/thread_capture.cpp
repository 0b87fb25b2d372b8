/*
 * Stops the threads that did not fault and collects their registers. Records live in a
 * caller-attached array claimed through one atomic counter. StopOtherThreads claims a record per
 * thread, marks it requested and sends the signal; OnCaptureRequest in the target fills the record
 * and parks the thread. A record moves from 0 to kRecordRequested to kRecordCaptured, and Find
 * filters on that state.
 */
#include "thread_capture.h"

#include "proc_files.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti::app::crash {
namespace {

ThreadRecord* gRecords = nullptr;
size_t gCapacity = 0;
std::atomic<size_t> gClaimed{0};
// Set once the dump has started: a request signal that arrives otherwise is ignored.
std::atomic<bool> gCapturing{false};

ThreadRecord* Claim(pid_t tid) {
    // fetch_add keeps counting past capacity, so ClaimedCount clamps the count; each index is
    // handed out once.
    const size_t index = gClaimed.fetch_add(1);
    if (index >= gCapacity)
        return nullptr;
    gRecords[index].tid.store(tid);
    return &gRecords[index];
}

size_t ClaimedCount() {
    const size_t claimed = gClaimed.load();
    return claimed < gCapacity ? claimed : gCapacity;
}

ThreadRecord* Find(pid_t tid, int state) {
    const size_t count = ClaimedCount();
    for (size_t i = 0; i < count; ++i) {
        // A state at least the one asked for matches, so asking for 0 finds any claimed record.
        if (gRecords[i].tid.load() == tid && gRecords[i].state.load() >= state)
            return &gRecords[i];
    }
    return nullptr;
}

uint64_t BlockedSignals(const ucontext_t& context) {
    // The first word of the mask holds signals 1..64, as a core file's pr_sighold does.
    uint64_t mask = 0;
    std::memcpy(&mask, &context.uc_sigmask, sizeof mask);
    return mask;
}

void Fill(ThreadRecord& record, const ucontext_t& context) {
    record.blockedSignals = BlockedSignals(context);
    CaptureCpuState(context, record.cpu);
    record.state.store(kRecordCaptured);
}

void OnCaptureRequest(int, siginfo_t*, void* context) {
    if (!gCapturing.load())
        return;
    ThreadRecord* record = Find(CurrentThreadId(), kRecordRequested);
    // Only a requested record is filled, so a thread that recorded its own fault context keeps it.
    // A thread with no record waits anyway.
    if (record != nullptr && record->state.load() == kRecordRequested)
        Fill(*record, *static_cast<const ucontext_t*>(context));
    WaitForProcessEnd();
}

bool AllCaptured(pid_t self, const pid_t* tids, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (tids[i] != self && Find(tids[i], kRecordCaptured) == nullptr)
            return false;
    }
    return true;
}

bool Before(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

void AttachThreadRecords(ThreadRecord* records, size_t capacity) {
    gRecords = records;
    gCapacity = capacity;
}

bool InstallThreadCapture(int requestSignal) {
    struct sigaction current {};
    if (sigaction(requestSignal, nullptr, &current) != 0)
        return false;
    // SIG_IGN or any handler counts as taken. In that case the call succeeds only if the handler
    // is already this one.
    const bool taken = (current.sa_flags & SA_SIGINFO) != 0 ? current.sa_sigaction != nullptr
                                                            : current.sa_handler != SIG_DFL;
    if (taken)
        return current.sa_sigaction == OnCaptureRequest;
    struct sigaction action {};
    action.sa_sigaction = OnCaptureRequest;
    // SA_ONSTACK runs the handler on the thread's alternate signal stack when one is set.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(requestSignal, &action, nullptr) == 0;
}

void RecordOwnContext(pid_t self, const ucontext_t& context) {
    ThreadRecord* record = Claim(self);
    if (record != nullptr)
        Fill(*record, context);
}

void StopOtherThreads(pid_t self, const pid_t* tids, size_t count, int requestSignal,
                      const timespec& deadline) {
    gCapturing.store(true);
    const pid_t pid = getpid();
    for (size_t i = 0; i < count; ++i) {
        // A thread that already holds a record, such as one that faulted and recorded its own
        // context, is not signalled again.
        if (tids[i] == self || Find(tids[i], 0) != nullptr)
            continue;
        ThreadRecord* record = Claim(tids[i]);
        // With no record left, the remaining threads are dumped without registers.
        if (record == nullptr)
            break;
        record->state.store(kRecordRequested);
        syscall(SYS_tgkill, pid, tids[i], requestSignal);
    }
    timespec now{};
    // Polls once a millisecond until every listed thread is captured or the deadline passes.
    while (!AllCaptured(self, tids, count)) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!Before(now, deadline))
            break;
        const timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

const ThreadRecord* CapturedRecord(pid_t tid) {
    return Find(tid, kRecordCaptured);
}

void WaitForProcessEnd() {
    // pause returns after each handled signal, hence the loop.
    for (;;)
        pause();
}

} // namespace velanti::app::crash
