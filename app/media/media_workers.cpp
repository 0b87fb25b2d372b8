// The three workers of MediaPipeline and their start/stop: each drains one queue.
#include "media_pipeline.h"

#include <chrono>
#include <thread>

namespace velanti::app {
namespace {

// Idle workers poll every millisecond. (The audio worker's finer timer resolution for its idle
// sleep is what Linux timers give anyway.)
void IdleSleep() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MediaPipeline& PipelineOf(WorkerThread* worker) {
    return *static_cast<MediaPipeline*>(worker->param);
}

} // namespace

int MediaPipeline::TakePreviewFrame(int mode) {
    if (mode == 1) {
        previewQueue_.Clear();
        return 0;
    }
    QueuedFrame frame;
    if (!previewQueue_.Pop(frame)) {
        return -1;
    }
    if (!previewOn_.load()) {
        // Taken out anyway so the queue does not fill; shown again only from a key frame on.
        waitingForKeyFrame_ = true;
    } else if (waitingForKeyFrame_ && frame.info.frameType != 1) {
        // Discarded: a decoder cannot start in the middle of a group of pictures.
    } else {
        DecodeAndRender(localRender_, frame.payload.get(), frame.info, frame.raw);
        waitingForKeyFrame_ = false;
    }
    return 0;
}

int MediaPipeline::PreviewWorker(WorkerThread* worker) {
    worker->SetRunning();
    MediaPipeline& self = PipelineOf(worker);
    self.localRender_.startTime = 0;
    while (!worker->StopRequested()) {
        if (self.TakePreviewFrame(0) < 0) {
            IdleSleep();
        }
    }
    self.TakePreviewFrame(1);
    worker->SetFinished();
    return 0;
}

int MediaPipeline::RemoteVideoWorker(WorkerThread* worker) {
    worker->SetRunning();
    MediaPipeline& self = PipelineOf(worker);
    self.remoteRender_.startTime = 0;
    QueuedFrame frame;
    while (!worker->StopRequested()) {
        // Every remote frame is drawn: there is no key-frame gate here.
        if (self.remoteVideoQueue_.Pop(frame)) {
            DecodeAndRender(self.remoteRender_, frame.payload.get(), frame.info, frame.raw);
            frame.payload.reset();
        } else {
            IdleSleep();
        }
    }
    self.remoteVideoQueue_.Clear();
    worker->SetFinished();
    return 0;
}

int MediaPipeline::RemoteAudioWorker(WorkerThread* worker) {
    worker->SetRunning();
    MediaPipeline& self = PipelineOf(worker);
    QueuedFrame frame;
    do {
        if (self.remoteAudioQueue_.Pop(frame)) {
            // The player copies the block before the call returns.
            if (self.audioWriter_ != nullptr) {
                self.audioWriter_(frame.payload.get(), static_cast<int>(frame.info.length));
            }
            frame.payload.reset();
        } else {
            IdleSleep();
        }
    } while (!worker->StopRequested());
    self.remoteAudioQueue_.Clear();
    worker->SetFinished();
    return 0;
}

bool MediaPipeline::StartWorker(std::atomic<WorkerThread*>& slot, WorkerBody body) {
    std::lock_guard hold(workersLock_);
    if (slot.load() != nullptr) {
        return true;
    }
    WorkerThread* worker = StartWorkerThread(body, this);
    slot.store(worker);
    return worker != nullptr;
}

void MediaPipeline::StopWorker(std::atomic<WorkerThread*>& slot) {
    std::lock_guard hold(workersLock_);
    WorkerThread* worker = slot.load();
    if (worker == nullptr) {
        return;
    }
    StopWorkerThread(&worker);
    slot.store(nullptr);
}

bool MediaPipeline::StartPreviewWorker() {
    return StartWorker(previewWorker_, &PreviewWorker);
}

void MediaPipeline::StopPreviewWorker() {
    StopWorker(previewWorker_);
}

bool MediaPipeline::IsPreviewWorkerRunning() const {
    return previewWorker_.load() != nullptr;
}

void MediaPipeline::StartRemoteWorkers() {
    StartWorker(remoteVideoWorker_, &RemoteVideoWorker);
    StartWorker(remoteAudioWorker_, &RemoteAudioWorker);
}

void MediaPipeline::StopRemoteWorkers() {
    StopWorker(remoteVideoWorker_);
    StopWorker(remoteAudioWorker_);
}

bool MediaPipeline::IsRemoteVideoWorkerRunning() const {
    return remoteVideoWorker_.load() != nullptr;
}

bool MediaPipeline::IsRemoteAudioWorkerRunning() const {
    return remoteAudioWorker_.load() != nullptr;
}

void MediaPipeline::StopAllWorkers() {
    StopPreviewWorker();
    StopRemoteWorkers();
}

void MediaPipeline::ReleaseLocalRender() {
    std::lock_guard hold(workersLock_);
    if (previewWorker_.load() == nullptr) {
        localRender_.Release();
    }
}

void MediaPipeline::ReleaseRemoteRender() {
    std::lock_guard hold(workersLock_);
    if (remoteVideoWorker_.load() == nullptr) {
        remoteRender_.Release();
    }
}

} // namespace velanti::app
