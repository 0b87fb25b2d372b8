// WorkerThread: the program's own copy of the five-state start/stop handshake of its long-running
// threads (the preview, remote video and remote audio workers).
//
// The starter, the body and the stopper hand control to each other by writing `state` and
// polling it every 10 ms; no events or condition variables. Obligations of every body:
//   1. SetRunning() before anything else;
//   2. read StopRequested() at every natural pause and finish when it is true, releasing what the
//      body itself allocated;
//   3. SetFinished() as its very last access to the record (the record may be freed right after);
//   4. a body that cannot work calls SetRunning() and then SetFinished() at once.
// StopWorkerThread must never be called on the thread it stops, nor from a callback on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace velanti::app {

enum WorkerState : int32_t {
    THREAD_IDLE = 0,           // the body has finished; the record may be freed
    THREAD_STARTING = 1,       // created, not yet running
    THREAD_RUNNING = 2,        // written by the body as its first act
    THREAD_STOP_REQUESTED = 3, // the body must finish
    THREAD_STOPPED = 4,        // written by no body here; both waits treat it like THREAD_IDLE
};

struct WorkerThread;
// The body gets the record as its only argument; its result is not read.
using WorkerBody = int (*)(WorkerThread* worker);

struct WorkerThread {
    uint32_t threadId = 0; // the system's thread id, written by the new thread
    std::thread handle;
    std::atomic<int32_t> state{THREAD_IDLE};
    void* param = nullptr; // the object whose work the body does

    bool StopRequested() const { return state.load() == THREAD_STOP_REQUESTED; }
    void SetRunning() { state.store(THREAD_RUNNING); }
    void SetFinished() { state.store(THREAD_IDLE); }
};

// Starts body(record) on a new thread and polls every 10 ms, without a time limit, until the body
// runs. Returns the record for the caller's slot, or null when the record or the thread cannot be
// made or the body ended before it was seen running.
WorkerThread* StartWorkerThread(WorkerBody body, void* param);

// Requests a stop when the body runs, waits in 10 ms steps until it has finished, frees the
// record and nulls the slot. Returns 0, or -1 when slot is null or holds null.
int StopWorkerThread(WorkerThread** slot);

} // namespace velanti::app
