/*
 * Runs each worker body on its own std::thread. The starter, the body and the stopper pass control
 * through the atomic state, polled every 10 ms. StartWorkerThread returns once the body reports
 * running, or frees the record if the body has already finished. StopWorkerThread asks a running
 * body to stop, waits until it finishes, then joins the thread and deletes the record.
 */
#include "worker_thread.h"

#include <chrono>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti::app {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool HasFinished(int32_t state) {
    return state == THREAD_IDLE || state == THREAD_STOPPED;
}

// The body's last write may come before its thread has returned; join so the record can go.
void JoinAndFree(WorkerThread* worker) {
    if (worker->handle.joinable()) {
        worker->handle.join();
    }
    delete worker;
}

} // namespace

WorkerThread* StartWorkerThread(WorkerBody body, void* param) {
    if (body == nullptr) {
        return nullptr;
    }
    auto* worker = new (std::nothrow) WorkerThread;
    if (worker == nullptr) {
        return nullptr;
    }
    worker->param = param;
    // This is set before the thread exists, so the poll loop cannot read the default THREAD_IDLE
    // and take it as a finished body.
    worker->state.store(THREAD_STARTING);
    try {
        worker->handle = std::thread([worker, body] {
            worker->threadId = static_cast<uint32_t>(syscall(SYS_gettid));
            body(worker);
        });
    } catch (...) {
        delete worker;
        return nullptr;
    }
    for (;;) {
        const int32_t state = worker->state.load();
        if (state == THREAD_RUNNING) {
            return worker;
        }
        if (HasFinished(state)) {
            JoinAndFree(worker);
            return nullptr;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

int StopWorkerThread(WorkerThread** slot) {
    if (slot == nullptr || *slot == nullptr) {
        return -1;
    }
    WorkerThread* worker = *slot;
    int32_t running = THREAD_RUNNING;
    // The exchange only succeeds from RUNNING. A body that has already set IDLE keeps that state,
    // and the wait below ends at once.
    worker->state.compare_exchange_strong(running, THREAD_STOP_REQUESTED);
    while (!HasFinished(worker->state.load())) {
        std::this_thread::sleep_for(kPollInterval);
    }
    JoinAndFree(worker);
    *slot = nullptr;
    return 0;
}

} // namespace velanti::app
