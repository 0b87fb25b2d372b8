#include "device_instance.h"

#include <cstring>
#include <new>

namespace velanti {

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

void FreeInstance(DeviceInstance* instance) {
    if (instance == nullptr)
        return;
    delete instance->lock;
    delete instance;
}

} // namespace velanti
