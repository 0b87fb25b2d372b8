#include "whip.h"

#include "peer_connection.h"
#include "peer_entry.h"
#include "peer_table.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"

namespace velanti {

int StartWhipOffer(DeviceInstance* instance, const char* peer) {
    if (instance == nullptr || peer == nullptr || peer[0] == '\0')
        return -1;
    InstanceLock guard(instance);
    PeerEntry* entry = FindPeerEntry(instance, peer);
    if (entry == nullptr)
        return -100;
    // The build raises VIDEO_START and AUDIO_START: the application may hang up the peer there.
    const PeerEntryRef keep(entry);
    instance->mediaFlags = 3;
    instance->trackDirection = 1;
    Velanti_CreatePeer(instance, entry, PUBLISHER, nullptr);
    PeerRole& role = entry->roles[PUBLISHER];
    if (entry->closed || role.connection == nullptr)
        return -1;
    const int status =
        CoreRtc().rtcCreateOffer(role.connection, __Velanti_LocalDescription_Callback, &role);
    if (status == 0)
        entry->state = 3;
    return status;
}

} // namespace velanti
