#include "device_instance.h"

#include <cstring>
#include <new>

namespace velanti {

DeviceInstance* CreateInstance(const char* host, int port, int secure) {
    // A shortened name would be another host, and TLS would then verify that one.
    if (host != nullptr && strnlen(host, sizeof DeviceInstance::hostText) > VELANTI_MAX_HOST)
        return nullptr;
    auto* instance = new (std::nothrow) DeviceInstance;
    if (instance == nullptr)
        return nullptr;
    instance->lock = new (std::nothrow) std::recursive_mutex;
    if (host != nullptr)
        std::memcpy(instance->hostText, host, std::strlen(host) + 1);
    instance->port = port;
    instance->secure = secure;
    instance->maskFrames = 1;
    return instance;
}

void FreeInstance(DeviceInstance* instance) {
    if (instance == nullptr)
        return;
    delete instance->lock;
    delete instance;
}

} // namespace velanti
