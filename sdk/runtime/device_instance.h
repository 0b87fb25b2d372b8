// DeviceInstance: the record behind every SDK handle, and its creation and teardown.
#pragma once

#include "signalling/ice_server_set.h"
#include "signalling/peer_entry.h"
#include "signalling/peer_uuid.h"
#include "velanti_open.h"
#include "worker_thread.h"

#include <velanti/core_rtc.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace velanti {

struct SignalLink;

struct DeviceInstance {
    char hostText[64] = {};
    int32_t port = 0;
    int32_t secure = 0;
    IceServerSet iceServers{};
    uint8_t peerConfig[VELANTI_RTC_CONFIG_SIZE] = {};
    PeerEntry* peers = nullptr;
    // Re-entrant: the application may call back into the SDK from an event delivered under it.
    std::recursive_mutex* lock = nullptr;
    // The thread holding `lock` and how often it holds it (InstanceLock keeps both). Peers ended
    // while the lock is held (a hang-up from inside an event raised under it) wait in
    // `lockedDisposals` until the outermost holder lets go: releasing a connection waits for its
    // callbacks in flight, and those may be waiting for this very lock.
    std::atomic<std::thread::id> lockOwner{};
    int lockDepth = 0;                    // guarded by lock
    PeerEntry* lockedDisposals = nullptr; // guarded by lock
    SignalLink* link = nullptr;
    DeviceEventCallback callback = nullptr;
    void* userData = nullptr;
    char deviceIdText[128] = {};
    PeerUuid ownUuid;
    char targetUuidText[128] = {};
    std::atomic<uint32_t> audioCodec{0};
    std::atomic<uint32_t> videoCodec{0};
    uint32_t mediaFlags = 0;
    uint32_t trackDirection = 0;
    int64_t lastSweepTime = 0; // MonotonicSeconds() of the last peer expiry sweep
    int32_t maskFrames = 0;
};

// Holds the instance lock when the instance has one (an instance whose lock could not be
// allocated runs without it). The outermost holder releases, after letting go of the lock, the
// peers that were ended while it was held.
class InstanceLock {
public:
    explicit InstanceLock(DeviceInstance* instance);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    DeviceInstance* instance_;
};

// True when the calling thread holds the instance lock.
bool HoldsInstanceLock(const DeviceInstance* instance);

// Allocates a zero-filled instance with its lock; host cut to 63 characters; maskFrames 1.
// Null when out of memory.
DeviceInstance* CreateInstance(const char* host, int port, int secure);

// Stores identity, callback and context, clears the media settings and, when port > 0, starts
// the client link. Does nothing when the instance already has a link.
void AttachClientLink(DeviceInstance* instance, const char* deviceId, DeviceEventCallback callback,
                      void* userData);

// Attaches `link` to the instance and runs `body` for it, storing the worker in the link's
// `slot`. When the thread cannot be started the link is freed and the instance has none.
void StartLink(DeviceInstance* instance, SignalLink* link, WorkerBody body,
               WorkerThread* SignalLink::*slot);

// Stops the link thread (waiting for it), releases and frees every peer. No events. Returns 0;
// harmless for null.
int TeardownInstance(DeviceInstance* instance);

// TeardownInstance, then frees the lock and the instance.
void DestroyInstance(DeviceInstance* instance);

} // namespace velanti
