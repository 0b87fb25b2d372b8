/*
 * Builds the named peer's PUBLISHER role, then asks the core library for an offer, passing the
 * role to __Velanti_LocalDescription_Callback; the entry is marked active only when that request
 * returns 0.
 */
#include "whip.h"

#include "peer_connection.h"
#include "peer_table.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "runtime/peer_entry.h"

namespace velanti {

int StartWhipOffer(DeviceInstance* instance, const char* peer) {
    if (instance == nullptr || peer == nullptr || peer[0] == '\0')
        return -1;
    const BuiltRole built = BuildPeerRole(instance, peer, PUBLISHER, nullptr);
    // A name with no entry (-100) is told apart from an entry whose role got no connection (-1).
    if (built.keep.Get() == nullptr)
        return -100;
    if (built.connection == nullptr)
        return -1;
    const int status =
        CoreRtc().rtcCreateOffer(built.connection, __Velanti_LocalDescription_Callback, built.role);
    if (status == 0)
        built.keep.Get()->state = kPeerStateActive;
    return status;
}

} // namespace velanti
