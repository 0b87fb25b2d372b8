// Building the connection roles of a peer through the core RTC library, and the callbacks that
// report local descriptions and connection states.
#pragma once

#include "peer_table.h"

#include <velanti/core_rtc.h>

#include <string_view>

namespace velanti {

struct DeviceInstance;
struct PeerEntry;
struct PeerRole;

// Builds role 0 (PUBLISHER: this instance's own codecs) or 1 (SUBSCRIBER: codecs found in
// remoteOffer) of entry. Returns 0 or the status of the first core operation that failed.
int Velanti_CreatePeer(DeviceInstance* instance, PeerEntry* entry, int roleIndex,
                       const char* remoteOffer);

// A role built under the instance lock, for the core-library call that follows outside it
// (asking for an offer, applying an offer): `keep` holds the entry for that call. `connection`
// is null when the peer is not in the table, was hung up during the build, or has no
// connection.
struct BuiltRole {
    PeerEntryRef keep{nullptr};
    PeerRole* role = nullptr;
    RtcHandle connection = nullptr;
};

// Finds the peer's entry and builds its role with Velanti_CreatePeer, under the instance lock;
// mediaFlags 3, trackDirection 1. The build's VIDEO_START and AUDIO_START are raised once the
// lock is let go, before this returns; `connection` is null when the application hung the peer
// up from one of them.
BuiltRole BuildPeerRole(DeviceInstance* instance, const char* peer, int roleIndex,
                        const char* remoteOffer);

// Codec of the first known video or audio codec in an SDP (0 when none or no such m-line).
int RecognizeVideoCodec(std::string_view sdp);
int RecognizeAudioCodec(std::string_view sdp);

// Rebuilds the instance's PeerConnectionConfig from its IceServerSet.
void BuildPeerConnectionConfig(DeviceInstance* instance);

// Core-library callbacks; the role is the context.
int __Velanti_LocalDescription_Callback(void* role, int kind, char* sdp);
int __Velanti_ConnectionStateChange_Callback(void* role, int state);

// "PUBLISHER" or "SUBSCRIBER".
const char* RoleName(int roleIndex);

} // namespace velanti
