#include "peer_table.h"

#include "device_events.h"
#include "instance_lock.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"
#include "runtime/monotonic_clock.h"
#include "velanti_open.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace velanti {
namespace {

constexpr int64_t kSweepInterval = 2;
constexpr int64_t kEntryLifetime = 30;

// Ages of entries and the sweep interval follow the monotonic clock: a change of the system's
// date must neither expire every peer at once nor keep stale ones for good.
std::atomic<SecondsClock> sweepClock{MonotonicSeconds};

bool IsStale(const PeerEntry& entry, int64_t age) {
    if (entry.hungUp)
        return true;
    if (age < kEntryLifetime)
        return false;
    if (entry.state != kPeerStateActive)
        return true;
    for (const PeerRole& role : entry.roles) {
        if (role.connection != nullptr && role.connected == 0)
            return true;
    }
    return false;
}

bool Contains(const DeviceInstance* instance, const PeerEntry* wanted) {
    for (const PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next) {
        if (entry == wanted)
            return true;
    }
    return false;
}

void FreeHandle(int (*release)(RtcHandle*), RtcHandle& handle) {
    if (handle != nullptr && release != nullptr)
        release(&handle);
    handle = nullptr;
}

// Removes every entry `doomed` picks, with VIDEO_STOP, AUDIO_STOP and PEER_CLOSED for each, and
// releases them. The events are raised without the instance lock, while the entries are still in
// the table: the application may hang them up from there (and a callback that takes its time
// holds up nobody else). Runs on the link thread, which alone adds entries and runs sweeps, so
// no new call of the same peer can come in between.
template <typename Doomed> void RemovePeerEntries(DeviceInstance* instance, Doomed doomed) {
    std::vector<PeerEntryRef> picked;
    try {
        InstanceLock guard(instance);
        for (PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next) {
            if (doomed(*entry))
                picked.emplace_back(entry);
        }
    } catch (const std::bad_alloc&) {
        return; // the next sweep tries again
    }
    for (const PeerEntryRef& keep : picked) {
        PeerEntry* entry = keep.Get();
        RaiseEvent(instance, entry->peerText, DEVICE_EVENT_VIDEO_STOP);
        RaiseEvent(instance, entry->peerText, DEVICE_EVENT_AUDIO_STOP);
        RaiseEvent(instance, entry->peerText, DEVICE_EVENT_PEER_CLOSED);
    }
    PeerEntry* removed = nullptr;
    {
        InstanceLock guard(instance);
        for (const PeerEntryRef& keep : picked) {
            PeerEntry* entry = keep.Get();
            // The application may have hung this peer up from its events.
            if (Contains(instance, entry)) {
                UnlinkPeerEntry(instance, entry);
                entry->next = removed;
                removed = entry;
            }
        }
    }
    while (removed != nullptr) {
        PeerEntry* next = removed->next;
        DisposePeerEntry(removed);
        removed = next;
    }
}

} // namespace

void SetPeerTableClockForTesting(SecondsClock clock) {
    sweepClock.store(clock != nullptr ? clock : MonotonicSeconds);
}

int64_t PeerTableNow() {
    return sweepClock.load()();
}

PeerEntry* AddPeerEntry(DeviceInstance* instance, const char* peerText) {
    auto* entry = new (std::nothrow) PeerEntry;
    if (entry == nullptr) {
        ConsolePrint("内存分配失败\n");
        return nullptr;
    }
    entry->created = PeerTableNow();
    if (peerText != nullptr)
        std::strncpy(entry->peerText, peerText, sizeof entry->peerText - 1);
    entry->owner = instance;
    for (int i = 0; i < 2; ++i) {
        entry->roles[i].role = i;
        entry->roles[i].entry = entry;
    }
    PeerEntry** tail = &instance->peers;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = entry;
    return entry;
}

PeerEntry* FindPeerEntry(DeviceInstance* instance, const char* peerText) {
    if (instance == nullptr || peerText == nullptr)
        return nullptr;
    for (PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next) {
        if (std::strcmp(entry->peerText, peerText) == 0)
            return entry;
    }
    return nullptr;
}

void ClosePeerRoles(PeerEntry* entry) {
    if (entry == nullptr)
        return;
    const CoreRtcTable& rtc = CoreRtc();
    std::lock_guard guard(entry->lock);
    for (PeerRole& role : entry->roles) {
        role.connected = 0;
        FreeHandle(rtc.rtcFreeTransceiver, role.videoTransceiver);
        FreeHandle(rtc.rtcFreeTransceiver, role.audioTransceiver);
        FreeHandle(rtc.rtcFreeDataChannel, role.dataChannel);
        FreeHandle(rtc.rtcFreePeerConnection, role.connection);
    }
}

void UnlinkPeerEntry(DeviceInstance* instance, PeerEntry* entry) {
    for (PeerEntry** link = &instance->peers; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            entry->next = nullptr;
            return;
        }
    }
}

void DisposePeerEntry(PeerEntry* entry) {
    if (entry == nullptr)
        return;
    // At once: a build that raised the event in which the peer was hung up stops there, and no
    // local description goes out for it any more.
    entry->closed = true;
    DeviceInstance* owner = entry->owner;
    if (HoldsInstanceLock(owner)) {
        // Ended from inside an event raised under the instance lock (a sweep, a build): the
        // outermost holder releases it once it lets go of the lock.
        entry->next = owner->lockedDisposals;
        owner->lockedDisposals = entry;
        return;
    }
    ClosePeerRoles(entry);
    ReleasePeerEntry(entry);
}

void ReleasePeerEntry(PeerEntry* entry) {
    if (entry != nullptr && entry->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete entry;
}

PeerEntryRef::PeerEntryRef(PeerEntry* entry) : entry_(entry) {
    if (entry_ != nullptr)
        entry_->references.fetch_add(1, std::memory_order_relaxed);
}

PeerEntryRef::PeerEntryRef(PeerEntryRef&& other) noexcept : entry_(other.entry_) {
    other.entry_ = nullptr;
}

PeerEntryRef& PeerEntryRef::operator=(PeerEntryRef&& other) noexcept {
    if (this != &other) {
        ReleasePeerEntry(entry_);
        entry_ = other.entry_;
        other.entry_ = nullptr;
    }
    return *this;
}

PeerEntryRef::~PeerEntryRef() {
    ReleasePeerEntry(entry_);
}

int PeerExpirySweep(DeviceInstance* instance) {
    if (instance == nullptr)
        return 0;
    const int64_t now = PeerTableNow();
    if (now - instance->lastSweepTime < kSweepInterval)
        return 0;
    instance->lastSweepTime = now;
    RemovePeerEntries(
        instance, [now](const PeerEntry& entry) { return IsStale(entry, now - entry.created); });
    return 0;
}

int RemoveClientPeers(DeviceInstance* instance) {
    if (instance != nullptr)
        RemovePeerEntries(instance, [](const PeerEntry&) { return true; });
    return 0;
}

} // namespace velanti
