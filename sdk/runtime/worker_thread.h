// WorkerThread: one long-running thread with a five-state start/stop handshake.
//
// The starter, the body and the stopper hand control to each other by writing `state`; the
// starter and the stopper sleep on it until the body's write wakes them (no polling: a start
// that waited out a polling interval held back everything the application does next, such as
// the call a caller sends right after creating its instance). Obligations of every body:
//   1. set THREAD_RUNNING before anything else;
//   2. read the state at every natural pause and finish when it reads THREAD_STOP_REQUESTED,
//      releasing what the body itself allocated;
//   3. write THREAD_IDLE as its very last access to the record (it is freed once the thread
//      has ended);
//   4. a body that cannot work sets THREAD_RUNNING and then THREAD_IDLE at once.
// A body that waits on descriptors waits on `stopFd` as well: StopWorkerThread makes it
// readable, so a stop ends the wait at once instead of after the wait's slice.
// StopWorkerThread must never be called on the thread it stops, nor from a callback on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace velanti {

enum WorkerState : int32_t {
    THREAD_IDLE = 0,
    THREAD_STARTING = 1,
    THREAD_RUNNING = 2,
    THREAD_STOP_REQUESTED = 3,
    THREAD_STOPPED = 4,
};

struct WorkerThread;
using WorkerBody = int (*)(WorkerThread* worker);

struct WorkerThread {
    uint32_t threadId = 0;
    std::thread handle;
    std::atomic<int32_t> state{THREAD_IDLE};
    void* param = nullptr;
    // An eventfd that becomes readable once a stop was requested and stays so; -1 when none
    // could be made (waits then notice the request at their next look at `state`).
    int stopFd = -1;

    bool StopRequested() const { return state.load() == THREAD_STOP_REQUESTED; }
    void SetRunning() { Set(THREAD_RUNNING); }
    // The body's very last access to the record.
    void SetFinished() { Set(THREAD_IDLE); }
    // Wakes a starter or stopper waiting for the change.
    void Set(WorkerState next) {
        state.store(next);
        state.notify_all();
    }
};

// Starts body(record) on a new thread and waits until it runs. Returns the record (the caller
// stores it in its slot), or null when the record or thread cannot be made or the body ended
// before it was seen running.
WorkerThread* StartWorkerThread(WorkerBody body, void* param);

// Requests a stop (waking the body's waits through `stopFd`), waits until the body has
// finished, frees the record and nulls the slot. Returns 0, or -1 when slot is null or holds null.
int StopWorkerThread(WorkerThread** slot);

} // namespace velanti
