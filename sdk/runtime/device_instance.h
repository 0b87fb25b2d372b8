// DeviceInstance: the record behind every SDK handle, its allocation and release.
#pragma once

#include "ice_server_set.h"
#include "peer_entry.h"
#include "peer_uuid.h"
#include "queued_event.h"
#include "secret_text.h"
#include "velanti_open.h"
#include "worker_thread.h"

#include <velanti/core_rtc.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velanti {

struct SignalLink;

// DeviceInstance::mediaFlags: which transceivers a peer connection gets.
inline constexpr uint32_t kMediaVideo = 1;
inline constexpr uint32_t kMediaAudio = 2;

// Threads: the creating export fills the settings before any thread of the instance runs; they
// are read-only afterwards. The rest says per field who writes it and under what.
struct DeviceInstance {
    // Settings: written by CreateInstance / AttachClientLink, read-only afterwards.
    char hostText[VELANTI_MAX_HOST + 1] = {};
    int32_t port = 0;
    int32_t secure = 0;
    DeviceEventCallback callback = nullptr;
    void* userData = nullptr;
    int32_t maskFrames = 0; // 1: frames this end sends are masked (a client link)
    int32_t kind = 0;       // VELANTI_INSTANCE_*; 0 for a WHIP publisher
    // Peers the table holds at most; a new peer beyond it is refused (dispatcher).
    int32_t maxPeers = VELANTI_DEFAULT_MAX_PEERS;
    // The LAN key of a LAN service or client (empty: none). Set at creation only.
    SecretText lanKey;
    // The platform access token: Velanti_Device_SetAccessToken replaces it on any thread while
    // the link thread reads it at each connection attempt.
    SecretText accessToken;
    // Written by the link thread from received records (and by Velanti_Device_Whip_Create* before
    // any thread runs); read under `lock` while a peer connection is built.
    IceServerSet iceServers{};
    // Guarded by `lock`: written while a role is built.
    uint8_t peerConfig[VELANTI_RTC_CONFIG_SIZE] = {};
    uint32_t mediaFlags = 0;     // kMediaVideo | kMediaAudio
    uint32_t trackDirection = 0; // RTC_DIRECTION_* of the transceivers
    PeerEntry* peers = nullptr;  // guarded by `lock`
    // Re-entrant: the application may call back into the SDK from an event delivered under it.
    std::recursive_mutex* lock = nullptr;
    // The thread holding `lock` and how often it holds it (InstanceLock keeps both). Peers ended
    // while the lock is held wait in `lockedDisposals` until the outermost holder lets go:
    // releasing a connection waits for its callbacks in flight, and those may be waiting for
    // this very lock.
    std::atomic<std::thread::id> lockOwner{};
    int lockDepth = 0;                    // guarded by lock
    PeerEntry* lockedDisposals = nullptr; // guarded by lock
    // Events raised while `lock` was held, in the order they were raised: the outermost holder
    // takes them when it lets go of the lock and raises them then, so no application callback
    // ever runs under the lock. Guarded by lock.
    std::vector<QueuedEvent> lockedEvents;
    // Set before the link thread starts and cleared after it stopped (StartLink, TeardownInstance).
    SignalLink* link = nullptr;
    // The identity: given at attach; the link thread stores the one the platform hands a caller
    // under `lock`, and Velanti_Caller_Connect reads it under `lock`.
    char deviceIdText[128] = {};
    PeerUuid ownUuid;              // link thread
    char targetUuidText[128] = {}; // written under `lock` by Velanti_Caller_Connect
    // Any thread: set by Velanti_Device_SetChannelInfo, read when a role is built.
    std::atomic<uint32_t> audioCodec{0};
    std::atomic<uint32_t> videoCodec{0};
    int64_t lastSweepTime = 0; // link thread: MonotonicSeconds() of the last peer expiry sweep
};

// Allocates a zero-filled instance with its lock and a copy of host; maskFrames 1. Null when out
// of memory or when host is longer than VELANTI_MAX_HOST (it is never shortened).
DeviceInstance* CreateInstance(const char* host, int port, int secure);

// Frees the lock and the instance; the instance must have no link and no peers left (see
// DestroyInstance). Harmless for null.
void FreeInstance(DeviceInstance* instance);

} // namespace velanti
