// SignalLink: the WebSocket link of one device instance, client or LAN service, with the hooks
// its loop calls. Owned by the instance; the loop thread alone reads the socket.
#pragma once

#include "runtime/secret_text.h"
#include "runtime/worker_thread.h"

#include <atomic>
#include <cstdint>

namespace velanti {

struct DeviceInstance;

// The hooks are called on the link's loop thread only, never under a lock of the transport;
// they may send on the link from that thread.
// A link state changed (DEVICE_EVENT_LINK_* codes 1 to 5).
using LinkStateHook = int (*)(DeviceInstance* owner, int state);
// While the link is up and not registered: at once, then every few seconds (the announcement).
using LinkTickHook = int (*)(DeviceInstance* owner);
// When a wait slice passed without input (the peer expiry sweep).
using LinkIdleHook = int (*)(DeviceInstance* owner);
// One complete binary message. Non-zero result drops the connection.
using LinkMessageHook = int (*)(DeviceInstance* owner, uint8_t* payload, int length);
// A LAN service's upgraded client is gone: it closed its connection, sent a close or malformed
// frame, was dropped or was replaced by a newcomer. Not called when the loop stops.
using LinkClientGoneHook = int (*)(DeviceInstance* owner);
// The far end refused the link's credentials: `httpStatus` is the status of its upgrade answer
// (401). Called before the state report of the refused upgrade.
using LinkAccessDeniedHook = int (*)(DeviceInstance* owner, int httpStatus);

struct SignalLink {
    WorkerThread* clientWorker = nullptr;
    WorkerThread* serviceWorker = nullptr;
    char hostText[128] = {};
    int32_t port = 0;
    int32_t secure = 0;
    // The current connection, -1 when none. Written by the loop thread, read by senders.
    std::atomic<int> linkSocket{-1};
    LinkStateHook stateHook = nullptr;
    LinkTickHook tickHook = nullptr;
    LinkIdleHook idleHook = nullptr;
    LinkMessageHook messageHook = nullptr;
    LinkClientGoneHook clientGoneHook = nullptr;     // LAN service only
    LinkAccessDeniedHook accessDeniedHook = nullptr; // client only
    // Credentials, owned by the instance and outliving the link; null or empty for none.
    // Client: the access token goes out as "Authorization: Bearer <token>"; with a LAN key it
    // signs a fresh proof for every upgrade request instead. Service: a LAN key makes it accept
    // only upgrades that carry a valid proof.
    const SecretText* accessToken = nullptr;
    const SecretText* lanKey = nullptr;
    std::atomic<int32_t> registered{0}; // set by the message hook on a login reply
    DeviceInstance* owner = nullptr;
};

} // namespace velanti
