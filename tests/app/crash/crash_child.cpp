// A small program that installs the crash dump writer in a given directory and then faults in
// the way its first argument names. The tests run it and open its dump with gdb; it is built
// without optimisation so that every function below keeps its own frame.
#include "crash_dump_writer.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<int> gReady{0};

__attribute__((noinline)) void WriteThroughNullPointer() {
    volatile int* nowhere = nullptr;
    *nowhere = 42;
}

// Never reached; read at run time so the compiler cannot tell that the recursion has no end.
volatile int gLastDepth = -1;

// Each level keeps a page of its own alive, so the stack runs out after a few hundred levels.
__attribute__((noinline)) int RecurseWithoutEnd(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == gLastDepth)
        return 0;
    return RecurseWithoutEnd(depth + 1) + frame[0];
}

__attribute__((noinline)) void AbortOnPurpose() {
    std::abort();
}

__attribute__((noinline)) void DivideByZero() {
    // Both operands volatile: the compiler turns 1 / x into a comparison, with no division.
    volatile int numerator = 7;
    volatile int zero = 0;
    volatile int result = numerator / zero;
    (void)result;
}

std::atomic<bool> gMainWaits{false};

// Where the main thread waits while a worker faults: the dump must show it here.
__attribute__((noinline)) void WaitForTheWorker(std::thread& worker) {
    gMainWaits.store(true);
    worker.join();
}

// Faults once the main thread is inside WaitForTheWorker.
void FaultWhileMainWaits() {
    while (!gMainWaits.load()) {
    }
    WriteThroughNullPointer();
}

// Two threads fault at nearly the same moment; exactly one of them writes the dump, and the
// other must still show where it faulted. The second thread blocks the real-time signals, with
// which the writer asks threads to stop, so whichever of the two comes second has to record its
// own fault.
std::atomic<bool> gFirstFaults{false};

__attribute__((noinline)) void FaultInFirstThread() {
    gFirstFaults.store(true);
    WriteThroughNullPointer();
}
__attribute__((noinline)) void FaultInSecondThread() {
    sigset_t realTime;
    sigemptyset(&realTime);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&realTime, signal);
    pthread_sigmask(SIG_BLOCK, &realTime, nullptr);
    gReady.store(1);
    while (!gFirstFaults.load()) {
    }
    WriteThroughNullPointer();
}

// A worker with a small stack of its own and a signal stack for the crash handler.
void* OverflowOnOwnSignalStack(void*) {
    if (!velanti::app::EnableCrashStackForThisThread()) {
        std::fprintf(stderr, "no signal stack\n");
        return nullptr;
    }
    RecurseWithoutEnd(0);
    return nullptr;
}

bool RunThreadStackOverflow() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t worker;
    if (pthread_create(&worker, &attributes, OverflowOnOwnSignalStack, nullptr) != 0)
        return false;
    pthread_join(worker, nullptr);
    return true;
}

void Usage() {
    std::fprintf(stderr, "usage: crash_child MODE DIRECTORY\n"
                         "MODE: thread-null-write main-stack-overflow thread-stack-overflow abort\n"
                         "      divide-by-zero two-threads deleted-directory file-size-limit\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        Usage();
        return 2;
    }
    const char* mode = argv[1];
    if (chdir(argv[2]) != 0) {
        std::perror("chdir");
        return 2;
    }
    if (std::strcmp(mode, "deleted-directory") == 0 && rmdir(argv[2]) != 0) {
        std::perror("rmdir");
        return 2;
    }
    if (std::strcmp(mode, "file-size-limit") == 0) {
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (!velanti::app::InstallCrashDumpWriter("Velanti-P2P")) {
        std::fprintf(stderr, "install failed\n");
        return 3;
    }

    if (std::strcmp(mode, "thread-null-write") == 0 ||
        std::strcmp(mode, "deleted-directory") == 0 || std::strcmp(mode, "file-size-limit") == 0) {
        std::thread worker(FaultWhileMainWaits);
        WaitForTheWorker(worker);
    } else if (std::strcmp(mode, "main-stack-overflow") == 0) {
        // A small stack keeps the dump small, whatever limit the test runner has.
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_STACK, &limit);
        return RecurseWithoutEnd(0);
    } else if (std::strcmp(mode, "thread-stack-overflow") == 0) {
        RunThreadStackOverflow();
    } else if (std::strcmp(mode, "abort") == 0) {
        AbortOnPurpose();
    } else if (std::strcmp(mode, "divide-by-zero") == 0) {
        DivideByZero();
    } else if (std::strcmp(mode, "two-threads") == 0) {
        std::thread second(FaultInSecondThread);
        while (gReady.load() == 0) {
        }
        std::thread first(FaultInFirstThread);
        first.join();
        second.join();
    } else {
        Usage();
        return 2;
    }
    std::fprintf(stderr, "still alive after the fault\n");
    return 4;
}
