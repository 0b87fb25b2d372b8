#include "worker_thread.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti {
namespace {

bool Finished(int32_t state) {
    return state == THREAD_IDLE || state == THREAD_STOPPED;
}

// Sleeps until the state is no longer `seen`; returns the new state.
int32_t WaitForChange(const WorkerThread& worker, int32_t seen) {
    worker.state.wait(seen);
    return worker.state.load();
}

void WaitUntilFinished(const WorkerThread& worker) {
    for (int32_t state = worker.state.load(); !Finished(state);)
        state = WaitForChange(worker, state);
}

void FreeWorker(WorkerThread* worker) {
    if (worker->stopFd >= 0)
        close(worker->stopFd);
    delete worker;
}

// Makes the stop descriptor readable. A failed write only costs promptness: every wait still
// looks at the state after its slice.
void SignalStop(const WorkerThread& worker) {
    if (worker.stopFd < 0)
        return;
    const uint64_t one = 1;
    while (write(worker.stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace

WorkerThread* StartWorkerThread(WorkerBody body, void* param) {
    auto* worker = new (std::nothrow) WorkerThread;
    if (worker == nullptr)
        return nullptr;
    worker->param = param;
    worker->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    worker->state.store(THREAD_STARTING);
    try {
        worker->handle = std::thread([worker, body] {
            worker->threadId = static_cast<uint32_t>(syscall(SYS_gettid));
            body(worker);
        });
    } catch (...) {
        FreeWorker(worker);
        return nullptr;
    }
    int32_t state = worker->state.load();
    while (state == THREAD_STARTING)
        state = WaitForChange(*worker, state);
    if (state == THREAD_RUNNING)
        return worker;
    // The body ended before it was seen running.
    worker->handle.join();
    FreeWorker(worker);
    return nullptr;
}

int StopWorkerThread(WorkerThread** slot) {
    if (slot == nullptr || *slot == nullptr)
        return -1;
    WorkerThread* worker = *slot;
    int32_t expected = THREAD_RUNNING;
    // Signalled only after the state says so: a wait woken by the descriptor finds the request.
    if (worker->state.compare_exchange_strong(expected, THREAD_STOP_REQUESTED))
        SignalStop(*worker);
    WaitUntilFinished(*worker);
    if (worker->handle.joinable())
        worker->handle.join();
    FreeWorker(worker);
    *slot = nullptr;
    return 0;
}

} // namespace velanti
