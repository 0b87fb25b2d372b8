// What the device-event handlers need from the media pipeline: somewhere to put the peer's
// frames and the remote workers to start. Every call comes from an SDK or core-library thread
// and must return quickly (copy and go).
#pragma once

#include <cstdint>

namespace velanti::app {

class RemoteMediaSink {
public:
    virtual ~RemoteMediaSink() = default;
    virtual void RemoteVideoFrame(const void* data, int size, int frameFlags,
                                  uint64_t timestamp) = 0;
    virtual void RemoteAudioFrame(const void* data, int size) = 0;
    // Starts the remote video worker, then the remote audio worker, each only if not running.
    virtual void StartRemoteWorkers() = 0;
    virtual bool IsRemoteVideoWorkerRunning() const = 0;
    // A peer connected or asked for a picture: the local encoder should send a key frame.
    virtual void RequestKeyFrame() = 0;
    // A peer's bandwidth target (DEVICE_EVENT_TARGET_BITRATE, bit/s), and a peer that is gone:
    // the camera's encoder follows the lowest target of the peers still there.
    virtual void FollowTarget(const char* peer, uint32_t bps) = 0;
    virtual void ForgetTarget(const char* peer) = 0;
};

} // namespace velanti::app
