// The LAN service loop of a SignalLink: listens on the link's port, serves one WebSocket
// client at a time and reads its frames into the message hook.
#pragma once

#include "runtime/worker_thread.h"

namespace velanti {

// Thread body; the worker's param is the SignalLink.
int LanServiceThread(WorkerThread* worker);

} // namespace velanti
