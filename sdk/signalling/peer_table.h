// The peer table of an instance: entries keyed by peer text, guarded by the instance lock.
#pragma once

#include <cstdint>

namespace velanti {

struct DeviceInstance;
struct PeerEntry;

// Appends a fresh entry (created = now, text cut to 63 characters, state 0). Null when out of
// memory ("内存分配失败" on standard output). Caller holds the instance lock.
PeerEntry* AddPeerEntry(DeviceInstance* instance, const char* peerText);

// First entry whose text equals peerText exactly (case matters), or null.
PeerEntry* FindPeerEntry(DeviceInstance* instance, const char* peerText);

// Unlinks entry from the table (caller holds the instance lock) without releasing anything.
void UnlinkPeerEntry(DeviceInstance* instance, PeerEntry* entry);

// Marks an unlinked entry closed, releases its roles and drops the table's reference: the entry
// is freed at once, or when the last PeerEntryRef of a path still using it ends. Releasing the
// roles waits for the core library's callbacks in flight, and those may call into the SDK, so it
// never happens under the instance lock: called by a thread that holds the lock (the
// application hanging up from inside an event raised under it), the entry is released when that
// thread lets go of the lock (InstanceLock).
void DisposePeerEntry(PeerEntry* entry);

// Drops one reference; the last one frees the entry.
void ReleasePeerEntry(PeerEntry* entry);

// Keeps an entry allocated for the scope of a path that calls the application and goes on using
// the entry afterwards. Taken where the entry is known to be alive: under the instance lock while
// it is in the table, or at the start of a core-library callback for one of its roles (the core
// library does not return from releasing a role's objects while such a callback runs on another
// thread, and the table's reference is dropped only after that).
class PeerEntryRef {
public:
    explicit PeerEntryRef(PeerEntry* entry);
    PeerEntryRef(PeerEntryRef&& other) noexcept;
    ~PeerEntryRef();
    PeerEntryRef(const PeerEntryRef&) = delete;
    PeerEntryRef& operator=(const PeerEntryRef&) = delete;
    PeerEntryRef& operator=(PeerEntryRef&& other) noexcept;

    PeerEntry* Get() const { return entry_; }

private:
    PeerEntry* entry_;
};

// Under the entry lock, for PUBLISHER then SUBSCRIBER: frees the video and audio transceivers,
// the data channel and the connection, each when present.
void ClosePeerRoles(PeerEntry* entry);

// The link's idle hook: at most every 2 s, removes entries that are 30 s old and either not
// negotiating (state != 3) or holding a connection that is not connected, raising VIDEO_STOP,
// AUDIO_STOP and PEER_CLOSED for each. Returns 0.
int PeerExpirySweep(DeviceInstance* instance);

// A LAN service's client-gone hook: every entry came through the client that left, so all are
// removed at once, each with the sweep's events (VIDEO_STOP, AUDIO_STOP, PEER_CLOSED). Runs on the
// link thread. Returns 0.
int RemoveClientPeers(DeviceInstance* instance);

// Seconds clock used by the table (MonotonicSeconds); tests may replace it.
using SecondsClock = int64_t (*)();
void SetPeerTableClockForTesting(SecondsClock clock);
int64_t PeerTableNow();

} // namespace velanti
