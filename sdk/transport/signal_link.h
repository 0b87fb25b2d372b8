// SignalLink: the WebSocket link of one device instance, client or LAN service, with the four
// hooks its loop calls. Owned by the instance; the loop thread alone reads the socket.
#pragma once

#include "runtime/worker_thread.h"

#include <atomic>
#include <cstdint>

namespace velanti {

struct DeviceInstance;

using LinkStateHook = int (*)(DeviceInstance* owner, int state);
using LinkTickHook = int (*)(DeviceInstance* owner);
using LinkIdleHook = int (*)(DeviceInstance* owner);
// Non-zero result drops the connection.
using LinkMessageHook = int (*)(DeviceInstance* owner, uint8_t* payload, int length);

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
    std::atomic<int32_t> registered{0};
    DeviceInstance* owner = nullptr;
};

} // namespace velanti
