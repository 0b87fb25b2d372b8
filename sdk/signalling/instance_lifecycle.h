// Starting an instance's links and tearing an instance down: the steps that tie the instance to
// its link thread and its peers.
#pragma once

#include "runtime/device_instance.h"
#include "transport/signal_link.h"

namespace velanti {

// Stores identity, callback and context, clears the media settings and, when port > 0, starts
// the client link. Does nothing when the instance already has a link. The link proves the
// instance's LAN key when it is a LAN client (kind VELANTI_INSTANCE_LAN_CLIENT) and sends its
// access token otherwise; the credentials are set before this is called.
void AttachClientLink(DeviceInstance* instance, const char* deviceId, DeviceEventCallback callback,
                      void* userData);

// Stores callback and context, makes the instance a LAN service (frames unmasked) and starts its
// service link on the instance's port, which asks for the instance's LAN key when it has one.
// Does nothing when the instance already has a link.
void AttachServiceLink(DeviceInstance* instance, DeviceEventCallback callback, void* userData);

// Attaches `link` to the instance and runs `body` for it, storing the worker in the link's
// `slot`. When the thread cannot be started the link is freed and the instance has none.
void StartLink(DeviceInstance* instance, SignalLink* link, WorkerBody body,
               WorkerThread* SignalLink::*slot);

// Stops the link thread (waiting for it), releases and frees every peer. No events. Returns 0;
// harmless for null.
int TeardownInstance(DeviceInstance* instance);

// TeardownInstance, then frees the lock and the instance.
void DestroyInstance(DeviceInstance* instance);

} // namespace velanti
