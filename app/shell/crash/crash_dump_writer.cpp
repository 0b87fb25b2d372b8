#include "crash_dump_writer.h"

#include "crash_scratch.h"
#include "dump_file_name.h"
#include "local_time.h"
#include "proc_files.h"
#include "process_dump.h"
#include "thread_capture.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti::app {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Offsets are worked out this far ahead; a program running longer keeps the last one.
constexpr time_t kTimeZoneHorizon = 10 * 366 * 24 * 3600;

// Written once by InstallCrashDumpWriter, before the handlers exist; read only by them.
crash::CrashScratch* gScratch = nullptr;
crash::LocalTimeTable gLocalTime;
char gProgramName[128] = {};
int gRequestSignal = 0;

// The thread writing the dump (0: none yet). The first fault wins; other threads wait.
std::atomic<pid_t> gWriter{0};
std::atomic<bool> gFileCreated{false};
char gFileName[sizeof gProgramName + 32] = {};

// Ends the process with `signal`, as if no handler had been installed, except that the system
// writes no core file of its own: the dump written here is the only one.
[[noreturn]] void EndProcess(int signal) {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    syscall(SYS_tgkill, getpid(), crash::CurrentThreadId(), signal);
    _exit(128 + signal);
}

void WriteDumpFile(const crash::Fault& fault) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (!crash::FormatDumpFileName(gProgramName, gLocalTime.ToLocal(now.tv_sec), gFileName,
                                   sizeof gFileName))
        return;
    // A file size limit must fail the write, not end the process half-way through the dump.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);

    const int fd = open(gFileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    gFileCreated.store(true);
    bool written = crash::WriteProcessDump(fd, fault, *gScratch, gRequestSignal);
    if (close(fd) != 0 && errno != EINTR)
        written = false;
    if (!written) {
        unlink(gFileName);
        gFileCreated.store(false);
    }
}

void InstallHandlers() {
    struct sigaction action {};
    action.sa_sigaction = WriteCrashDump;
    // SA_NODEFER: a fault inside the writer comes back here (instead of killing the process
    // outright) so that the incomplete file is removed.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    // A faulting thread must not be taken for one to stop: it records its own context.
    if (gRequestSignal != 0)
        sigaddset(&action.sa_mask, gRequestSignal);
    for (int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

void WriteCrashDump(int signal, siginfo_t* info, void* context) {
    const pid_t self = crash::CurrentThreadId();
    const auto* uc = static_cast<const ucontext_t*>(context);
    pid_t writer = 0;
    if (!gWriter.compare_exchange_strong(writer, self)) {
        if (writer == self) {
            // The writer itself faulted: its file is incomplete.
            if (gFileCreated.load())
                unlink(gFileName);
            EndProcess(signal);
        }
        crash::RecordOwnContext(self, *uc);
        crash::WaitForProcessEnd();
    }
    if (gScratch != nullptr && uc != nullptr)
        WriteDumpFile(crash::Fault{signal, info, uc, self});
    EndProcess(signal);
}

bool InstallCrashDumpWriter(const char* programName) {
    static std::mutex installing;
    const std::lock_guard<std::mutex> lock(installing);
    if (programName == nullptr)
        return false;
    if (gScratch != nullptr)
        return true;

    crash::CrashScratch* scratch = crash::CreateCrashScratch();
    if (scratch == nullptr)
        return false;
    const long page = sysconf(_SC_PAGESIZE);
    scratch->pageSize = page > 0 ? static_cast<uint64_t>(page) : 4096;
    std::strncpy(gProgramName, programName, sizeof gProgramName - 1);
    tzset();
    gLocalTime.Build(time(nullptr), kTimeZoneHorizon);

    crash::AttachThreadRecords(scratch->threads, crash::CrashScratch::kMaxThreads);
    // The highest real-time signal but two: glibc reserves the lowest ones for itself, and
    // programs that use real-time signals tend to count up from SIGRTMIN.
    const int requestSignal = SIGRTMAX - 2;
    gRequestSignal = crash::InstallThreadCapture(requestSignal) ? requestSignal : 0;
    gScratch = scratch;

    EnableCrashStackForThisThread();
    InstallHandlers();
    return true;
}

} // namespace velanti::app
