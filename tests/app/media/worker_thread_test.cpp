// The program's WorkerThread: start waits for the body, stop waits for it to finish, and the slot
// rules.
#include "media/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velanti::app;

namespace {

struct Loop {
    std::atomic<int> passes{0};
    std::atomic<bool> cleanedUp{false};
};

int LoopBody(WorkerThread* worker) {
    worker->SetRunning();
    auto* loop = static_cast<Loop*>(worker->param);
    while (!worker->StopRequested()) {
        ++loop->passes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    loop->cleanedUp = true;
    worker->SetFinished();
    return 0;
}

int NoWorkBody(WorkerThread* worker) {
    worker->SetRunning();
    worker->SetFinished();
    return 0;
}

TEST(WorkerThread, StartsRunningAndStopWaitsForTheBodyToFinish) {
    Loop loop;
    WorkerThread* slot = StartWorkerThread(&LoopBody, &loop);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->state.load(), THREAD_RUNNING);
    EXPECT_EQ(slot->param, &loop);
    EXPECT_EQ(StopWorkerThread(&slot), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(loop.cleanedUp) << "the body finished before stop returned";
    EXPECT_EQ(StopWorkerThread(&slot), -1) << "a second stop finds the slot empty";
    EXPECT_EQ(StopWorkerThread(nullptr), -1);
}

TEST(WorkerThread, BodyThatCannotWorkIsStartedOrRefusedAndAlwaysFreed) {
    // Depending on which state the starter sees first, it gets null or a finished record; a
    // record is then freed by stop without waiting.
    for (int i = 0; i < 20; ++i) {
        WorkerThread* slot = StartWorkerThread(&NoWorkBody, nullptr);
        if (slot != nullptr) {
            EXPECT_EQ(StopWorkerThread(&slot), 0);
            EXPECT_EQ(slot, nullptr);
        }
    }
    EXPECT_EQ(StartWorkerThread(nullptr, nullptr), nullptr);
}

} // namespace
