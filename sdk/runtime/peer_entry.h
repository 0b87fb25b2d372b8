// PeerEntry and PeerRole: one remote peer of an instance and its two connection roles.
#pragma once

#include "peer_uuid.h"

#include <velanti/core_rtc.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velanti {

struct DeviceInstance;
struct PeerEntry;

enum PeerRoleIndex : int { PUBLISHER = 0, SUBSCRIBER = 1 };

// PeerEntry::state: whether an offer was asked for or a role is connected (the entry counts as
// in use by the expiry sweep), or neither.
inline constexpr int kPeerStateIdle = 0;
inline constexpr int kPeerStateActive = 3;

// Received G.711 codes of one stream that do not yet fill a 160-byte block. Kept per stream, so
// that the audio of two peers (or two roles) never mixes in one block.
struct G711Remainder {
    static constexpr int kBlock = 160;
    std::mutex lock; // frames of one stream are handled one at a time
    uint8_t codes[kBlock] = {};
    int fill = 0;
};

struct PeerRole {
    int role = PUBLISHER;
    std::atomic<int> connected{0};
    // The application was told this role's peer is gone (failed, disconnected or closed): frames
    // the core still delivers from its buffers are not passed on after that. Cleared when the
    // connection comes back.
    std::atomic<bool> reportedGone{false};
    RtcHandle connection = nullptr;
    RtcHandle dataChannel = nullptr;
    RtcHandle videoTransceiver = nullptr;
    RtcHandle audioTransceiver = nullptr;
    uint8_t videoTrack[VELANTI_RTC_TRACK_SIZE] = {};
    uint8_t audioTrack[VELANTI_RTC_TRACK_SIZE] = {};
    G711Remainder g711;
    PeerEntry* entry = nullptr;
};

struct PeerEntry {
    int64_t created = 0; // MonotonicSeconds() when made; never refreshed
    char peerText[64] = {};
    PeerUuid answerTarget;
    PeerUuid offerTarget;
    PeerRole roles[2];
    // Guards the use and release of the roles' core-library handles.
    std::mutex lock;
    std::atomic<int> state{kPeerStateIdle};
    // A role's peer hung up (its connection reported closed): the next sweep removes the entry,
    // whatever its age, so a call that ended cleanly does not hold its engine for 30 s.
    std::atomic<bool> hungUp{false};
    DeviceInstance* owner = nullptr;
    PeerEntry* next = nullptr;
    // One reference belongs to the table (until the entry is disposed of), one to every path
    // that still uses the entry while it calls the application (PeerEntryRef): the application
    // may hang up the very peer it is told about, and the entry must outlive that call.
    std::atomic<int> references{1};
    // Set once the entry was taken out of the table and its roles released: a path that gets
    // the entry back from the application stops there.
    std::atomic<bool> closed{false};
};

} // namespace velanti
