/*
 * Ties a DeviceInstance to its signalling link thread and takes it apart again. The attach
 * functions fill a SignalLink with the instance's endpoint, credential pointer and hooks.
 * StartLink then publishes the link on the instance before its worker runs. Teardown goes in
 * reverse: the workers are stopped, the peers are detached under the instance lock and disposed
 * outside it, and the link is freed last.
 */
#include "instance_lifecycle.h"

#include "device_events.h"
#include "dispatcher.h"
#include "instance_lock.h"
#include "peer_table.h"
#include "transport/lan_service.h"
#include "transport/link_client.h"

#include <cstring>
#include <new>

namespace velanti {

void AttachClientLink(DeviceInstance* instance, const char* deviceId, DeviceEventCallback callback,
                      void* userData) {
    // An instance that already has a link is left untouched, so a second call never starts a
    // second thread.
    if (instance == nullptr || instance->link != nullptr)
        return;
    if (deviceId != nullptr) {
        std::memset(instance->deviceIdText, 0, sizeof instance->deviceIdText);
        // strncpy bounded by size - 1 into a zeroed buffer keeps the id NUL-terminated even when
        // it is longer than the field.
        std::strncpy(instance->deviceIdText, deviceId, sizeof instance->deviceIdText - 1);
    }
    instance->audioCodec = 0;
    instance->videoCodec = 0;
    instance->mediaFlags = 0;
    instance->trackDirection = 0;
    instance->callback = callback;
    instance->userData = userData;
    instance->maskFrames = 1;
    // With no usable port, identity and callback stay stored but no link or thread is started.
    if (instance->port <= 0)
        return;

    auto* link = new (std::nothrow) SignalLink;
    if (link == nullptr)
        return;
    std::strncpy(link->hostText, instance->hostText, sizeof link->hostText - 1);
    link->port = instance->port;
    link->secure = instance->secure;
    link->stateHook = LinkStateCallback;
    link->tickHook = AnnounceTick;
    link->idleHook = PeerExpirySweep;
    link->messageHook = WebsocketDataHandler;
    link->accessDeniedHook = LinkAccessDenied;
    // Pointers into the instance are set, not copies, so the link reads the instance's current key
    // or token.
    if (instance->kind == VELANTI_INSTANCE_LAN_CLIENT)
        link->lanKey = &instance->lanKey;
    else
        link->accessToken = &instance->accessToken;
    link->owner = instance;
    StartLink(instance, link, LinkClientThread, &SignalLink::clientWorker);
}

void AttachServiceLink(DeviceInstance* instance, DeviceEventCallback callback, void* userData) {
    if (instance == nullptr || instance->link != nullptr)
        return;
    instance->callback = callback;
    instance->userData = userData;
    instance->maskFrames = 0;
    auto* link = new (std::nothrow) SignalLink;
    if (link == nullptr)
        return;
    link->port = instance->port;
    link->messageHook = WebsocketDataHandler;
    link->idleHook = PeerExpirySweep;
    link->clientGoneHook = RemoveClientPeers;
    link->lanKey = &instance->lanKey;
    link->owner = instance;
    StartLink(instance, link, LanServiceThread, &SignalLink::serviceWorker);
}

void StartLink(DeviceInstance* instance, SignalLink* link, WorkerBody body,
               WorkerThread* SignalLink::*slot) {
    // Attached before the thread starts: its first events already reach the link through the
    // instance.
    instance->link = link;
    // On failure the instance goes back to having no link, so a later attach can try again.
    WorkerThread* worker = StartWorkerThread(body, link);
    if (worker == nullptr) {
        instance->link = nullptr;
        delete link;
        return;
    }
    link->*slot = worker;
}

int TeardownInstance(DeviceInstance* instance) {
    if (instance == nullptr)
        return 0;
    SignalLink* link = instance->link;
    // Both worker slots are stopped whichever one was started, so no link thread still handles
    // messages once the peers are released.
    if (link != nullptr) {
        StopWorkerThread(&link->clientWorker);
        StopWorkerThread(&link->serviceWorker);
    }
    PeerEntry* peers = nullptr;
    {
        InstanceLock guard(instance);
        // The list is detached under the lock, so no other thread can reach these peers while they
        // are disposed.
        peers = instance->peers;
        instance->peers = nullptr;
    }
    // Released outside the instance lock: callbacks in flight may still call into the SDK.
    while (peers != nullptr) {
        PeerEntry* next = peers->next;
        DisposePeerEntry(peers);
        peers = next;
    }
    // Freed last: until the roles above were released, core-library callbacks could still be
    // sending their offers and answers on it.
    if (link != nullptr) {
        instance->link = nullptr;
        delete link;
    }
    return 0;
}

void DestroyInstance(DeviceInstance* instance) {
    if (instance == nullptr)
        return;
    // Teardown runs first because it still takes the instance lock, which FreeInstance frees.
    TeardownInstance(instance);
    FreeInstance(instance);
}

} // namespace velanti
