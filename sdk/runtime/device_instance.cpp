#include "device_instance.h"

#include "signalling/device_events.h"
#include "signalling/dispatcher.h"
#include "signalling/peer_table.h"
#include "transport/link_client.h"
#include "transport/signal_link.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace velanti {

InstanceLock::InstanceLock(DeviceInstance* instance)
    : instance_(instance != nullptr && instance->lock != nullptr ? instance : nullptr) {
    if (instance_ == nullptr)
        return;
    instance_->lock->lock();
    if (instance_->lockDepth++ == 0)
        instance_->lockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

InstanceLock::~InstanceLock() {
    if (instance_ == nullptr)
        return;
    PeerEntry* ended = nullptr;
    if (--instance_->lockDepth == 0) {
        ended = std::exchange(instance_->lockedDisposals, nullptr);
        instance_->lockOwner.store(std::thread::id{}, std::memory_order_relaxed);
    }
    instance_->lock->unlock();
    // Outside the lock: releasing a connection waits for its callbacks in flight, and those may
    // have been waiting for the lock all along.
    while (ended != nullptr) {
        PeerEntry* next = ended->next;
        ended->next = nullptr;
        DisposePeerEntry(ended);
        ended = next;
    }
}

bool HoldsInstanceLock(const DeviceInstance* instance) {
    return instance != nullptr && instance->lock != nullptr &&
           instance->lockOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

DeviceInstance* CreateInstance(const char* host, int port, int secure) {
    auto* instance = new (std::nothrow) DeviceInstance;
    if (instance == nullptr)
        return nullptr;
    instance->lock = new (std::nothrow) std::recursive_mutex;
    if (host != nullptr && host[0] != '\0')
        std::strncpy(instance->hostText, host, sizeof instance->hostText - 1);
    instance->port = port;
    instance->secure = secure;
    instance->maskFrames = 1;
    return instance;
}

void AttachClientLink(DeviceInstance* instance, const char* deviceId, DeviceEventCallback callback,
                      void* userData) {
    if (instance == nullptr || instance->link != nullptr)
        return;
    if (deviceId != nullptr) {
        std::memset(instance->deviceIdText, 0, sizeof instance->deviceIdText);
        std::strncpy(instance->deviceIdText, deviceId, sizeof instance->deviceIdText - 1);
    }
    instance->audioCodec = 0;
    instance->videoCodec = 0;
    instance->mediaFlags = 0;
    instance->trackDirection = 0;
    instance->callback = callback;
    instance->userData = userData;
    instance->maskFrames = 1;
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
    link->owner = instance;
    StartLink(instance, link, LinkClientThread, &SignalLink::clientWorker);
}

void StartLink(DeviceInstance* instance, SignalLink* link, WorkerBody body,
               WorkerThread* SignalLink::*slot) {
    // Attached before the thread starts: its first events already reach the link through the
    // instance.
    instance->link = link;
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
    if (link != nullptr) {
        StopWorkerThread(&link->clientWorker);
        StopWorkerThread(&link->serviceWorker);
    }
    PeerEntry* peers = nullptr;
    {
        InstanceLock guard(instance);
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
    TeardownInstance(instance);
    delete instance->lock;
    delete instance;
}

} // namespace velanti
