// DeviceInstance: the record behind every SDK handle, its allocation and release.
#pragma once

#include "ice_server_set.h"
#include "peer_entry.h"
#include "peer_uuid.h"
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

// Allocates a zero-filled instance with its lock; host cut to 63 characters; maskFrames 1.
// Null when out of memory.
DeviceInstance* CreateInstance(const char* host, int port, int secure);

// Frees the lock and the instance; the instance must have no link and no peers left (see
// DestroyInstance). Harmless for null.
void FreeInstance(DeviceInstance* instance);

} // namespace velanti
