#include "worker_thread.h"

#include <chrono>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace velanti {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

bool Finished(int32_t state) {
    return state == THREAD_IDLE || state == THREAD_STOPPED;
}

void WaitUntilFinished(const WorkerThread& worker) {
    while (!Finished(worker.state.load()))
        std::this_thread::sleep_for(kPollInterval);
}

} // namespace

WorkerThread* StartWorkerThread(WorkerBody body, void* param) {
    auto* worker = new (std::nothrow) WorkerThread;
    if (worker == nullptr)
        return nullptr;
    worker->param = param;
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
        int32_t state = worker->state.load();
        if (state == THREAD_RUNNING)
            return worker;
        if (Finished(state)) {
            worker->handle.join();
            delete worker;
            return nullptr;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

int StopWorkerThread(WorkerThread** slot) {
    if (slot == nullptr || *slot == nullptr)
        return -1;
    WorkerThread* worker = *slot;
    int32_t expected = THREAD_RUNNING;
    worker->state.compare_exchange_strong(expected, THREAD_STOP_REQUESTED);
    WaitUntilFinished(*worker);
    if (worker->handle.joinable())
        worker->handle.join();
    delete worker;
    *slot = nullptr;
    return 0;
}

} // namespace velanti
