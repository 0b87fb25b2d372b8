// The signalling dispatcher: the inbound record handler and the announce step of a link.
#pragma once

#include <cstdint>

namespace velanti {

struct DeviceInstance;

// The link's message hook: handles one received record. Always returns 0, so a record's
// content never drops the link.
int WebsocketDataHandler(DeviceInstance* instance, uint8_t* record, int length);

// The client link's tick hook, called until the link is registered: sends SIG_LOGIN for a
// device, SIG_CALL for a caller with a target, or the LAN connection request.
// 0; -1 no link to send on; -3 invalid deviceIdText or no memory.
int AnnounceTick(DeviceInstance* instance);

// A caller's first call: sends SIG_CALL for the stored target unless the link has already been
// registered (the call went out). Does nothing while there is no target.
void SendFirstCall(DeviceInstance* instance);

} // namespace velanti
