// The client loop of a SignalLink: connects to the platform or a LAN service, upgrades to
// WebSocket, reads frames into the message hook, announces until registered, and reconnects
// until the instance stops it.
#pragma once

#include "runtime/worker_thread.h"

namespace velanti {

// Thread body; the worker's param is the SignalLink.
int LinkClientThread(WorkerThread* worker);

// True for a dotted IPv4 address text: 7 to 15 characters, digits and exactly three dots, no
// empty group, every group at most 255.
bool IsDottedIpv4(const char* text);

} // namespace velanti
