// MediaPipeline: everything the main window's media needs, in one object the window owns.
//
// It holds the local source with its send fan-out (MediaSource), the three bounded frame queues,
// the preview, remote video and remote audio workers, and the two render contexts with their
// target panes. The window wires buttons and combos to it; the device-event handlers only hand
// remote frames to it.
//
// Threads, per operation:
//   window thread  — everything not listed below. In particular StopAllWorkers, Stop*Worker,
//                    Release*Render, CloseLocalSource, CloseStreamAndMicrophone and Shutdown wait
//                    for other threads and must never run on an SDK or library callback thread.
//   any thread     — RemoteVideoFrame, RemoteAudioFrame (copy into a queue and return),
//                    StartRemoteWorkers, IsRemoteVideoWorkerRunning, RequestKeyFrame, and the
//                    readers of the codecs, the source mode and the preview flag. The SDK's
//                    event handlers call these; none of them waits for the window thread.
//   library threads — OnStreamFrame and __AudioDataCallBack (media_source.h) with the
//                    MediaSource as their user pointer.
#pragma once

#include "frame_queue.h"
#include "media_source.h"
#include "render_context.h"
#include "worker_thread.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace velanti::app {

class MediaPipeline {
public:
    // Writes one block of 16-bit PCM to the player (libSoundOut_Write by default).
    using AudioWriter = int (*)(const void* data, int length);

    MediaPipeline();
    // Stops the workers and closes the source if the window did not; leaves SoundOut alone.
    ~MediaPipeline();
    MediaPipeline(const MediaPipeline&) = delete;
    MediaPipeline& operator=(const MediaPipeline&) = delete;

    // --- Local source -------------------------------------------------------------------------
    // The pane the preview draws into (a framepaint::PaneWidget); recorded at every open.
    void SetLocalPane(void* pane);
    // The pane remote video draws into; the start commands set it.
    void SetRemotePane(void* pane);

    // Opens the source after the window's own checks passed. mode 0: capture devices, url
    // "video=<name>" (or "" when the camera's name was empty), audioDeviceIndex the microphone's
    // position in MicrophoneNames() or -1 for none; mode 1: network stream url. Opens and starts
    // the microphone (a failure is not reported), makes and opens the stream when none is open,
    // starts the preview worker if it is not running, and opens the player once. Returns true:
    // the source counts as open even when a library call behind it failed.
    bool OpenLocalSource(int mode, const char* url, int audioDeviceIndex);
    // The Preview button's close: stream and microphone closed, preview worker stopped, local
    // render context released (so the next source gets a converter of its kind), mode -1.
    void CloseLocalSource();
    // Stream closed (no stream callback afterwards), microphone stopped and closed. After this no
    // send path uses an SDK handle.
    void CloseStreamAndMicrophone();
    bool HasStream() const;
    int SourceMode() const;
    void SetSourceMode(int mode);
    // Video clock, audio clock and last source time to 0 (before each start command).
    void ResetClocks();
    int VideoCodec() const;
    int AudioCodec() const;
    // The local codecs are known: the video codec alone without microphones, else both.
    bool CodecsReady(bool haveAudioDevice) const;
    // Microphone names for the combo; initialises SoundIn.
    std::vector<std::string> AudioDeviceNames();

    // --- SDK handles the local frames go to -------------------------------------------------
    // Set and take happen under sendLock, so no frame is being handed to a handle while it
    // changes: take a handle out before releasing it, and release it after the take.
    void SetHandle(SdkHandle which, void* handle);
    void* TakeHandle(SdkHandle which);
    void* Handle(SdkHandle which) const;
    bool HasHandle(SdkHandle which) const { return Handle(which) != nullptr; }

    // --- Preview ----------------------------------------------------------------------------
    bool PreviewOn() const;
    void SetPreviewOn(bool on);
    // Preview worker: mode 0 takes the oldest preview frame and shows it if the preview is on
    // (after the preview was off, only from the next key frame on); returns -1 when the queue
    // is empty. mode 1 empties the queue. Returns 0 otherwise.
    int TakePreviewFrame(int mode);

    // --- Workers ----------------------------------------------------------------------------
    bool StartPreviewWorker(); // if not running; false when it cannot start
    void StopPreviewWorker();
    bool IsPreviewWorkerRunning() const;
    // The remote video worker, then the remote audio worker, each only if not running.
    void StartRemoteWorkers();
    void StopRemoteWorkers();
    bool IsRemoteVideoWorkerRunning() const;
    bool IsRemoteAudioWorkerRunning() const;
    // Preview, remote video and remote audio workers, each if running. Each leaves its queue
    // empty.
    void StopAllWorkers();
    // Free a context's decoder or scaler and renderer; only while its worker is stopped (a
    // worker started again meanwhile keeps its context).
    void ReleaseLocalRender();
    void ReleaseRemoteRender();

    // --- From the SDK's event handlers ------------------------------------------------------
    // Copies a remote frame into its queue; the worker decodes/plays it. Frames that come while
    // the worker is not running wait (the 30 newest).
    void RemoteVideoFrame(const void* data, int size, int frameFlags, uint64_t timestamp);
    void RemoteAudioFrame(const void* data, int size);
    // Asks the local camera's encoder for a key frame so a peer that just connected gets a
    // picture at once. Returns Pullway_RequestKeyFrame's result, or -1 without a stream.
    int RequestKeyFrame();
    // The camera encoder's rate, kbit/s (it starts at kCameraStartKbps, libPullway's default).
    // Returns Pullway_SetVideoBitrate's result (a network stream, passed on as it is, cannot
    // follow and refuses), or -1 without a stream.
    int SetCameraBitrate(uint32_t kbps);
    static constexpr uint32_t kCameraStartKbps = 1500;

    // Window teardown, after StopAll: SoundIn shut down, then the player stopped and closed.
    void Shutdown();

    // --- Parts, for tests and benchmarks ----------------------------------------------------
    MediaSource& Source() { return source_; }
    FrameQueue& PreviewQueue() { return previewQueue_; }
    FrameQueue& RemoteVideoQueue() { return remoteVideoQueue_; }
    FrameQueue& RemoteAudioQueue() { return remoteAudioQueue_; }
    RenderContext& LocalRender() { return localRender_; }
    RenderContext& RemoteRender() { return remoteRender_; }
    bool PlayerOpen() const { return playerOpen_; }
    // Replace where frames go; only while no source is open and no worker runs.
    void SetSender(FrameSender sender);
    void SetAudioWriter(AudioWriter writer);

private:
    static int PreviewWorker(WorkerThread* worker);
    static int RemoteVideoWorker(WorkerThread* worker);
    static int RemoteAudioWorker(WorkerThread* worker);
    bool StartWorker(std::atomic<WorkerThread*>& slot, WorkerBody body);
    void StopWorker(std::atomic<WorkerThread*>& slot);

    MediaSource source_;
    FrameQueue previewQueue_;
    FrameQueue remoteVideoQueue_;
    FrameQueue remoteAudioQueue_;
    RenderContext localRender_;
    RenderContext remoteRender_;

    std::atomic<bool> previewOn_{true};
    bool waitingForKeyFrame_ = false; // preview worker only
    bool playerOpen_ = false;         // window thread
    bool microphoneStarted_ = false;  // window thread
    AudioWriter audioWriter_;

    mutable std::mutex streamLock_; // source_.stream for RequestKeyFrame on other threads
    std::mutex workersLock_;        // starts, stops and context releases
    std::atomic<WorkerThread*> previewWorker_{nullptr};
    std::atomic<WorkerThread*> remoteVideoWorker_{nullptr};
    std::atomic<WorkerThread*> remoteAudioWorker_{nullptr};
};

} // namespace velanti::app
