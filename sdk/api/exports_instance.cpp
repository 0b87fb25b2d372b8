// Exports: creating, stopping and releasing instances; channel information.
#include "export_guard.h"
#include "runtime/device_instance.h"
#include "sdk_state.h"
#include "signalling/instance_lifecycle.h"
#include "velanti_open.h"

using namespace velanti;

namespace {

// Shared by the platform and LAN client exports. The handle is written to out only after the
// instance exists and its link is attached. A failed CreateInstance is reported as an argument
// error.
int CreateClient(int kind, VelantiDevice* out, const char* host, int port, int secure,
                 const char* deviceId, DeviceEventCallback callback, void* userData) {
    if (!SdkReady())
        return VELANTI_ERR_NOT_INITIALISED;
    if (out == nullptr)
        return VELANTI_ERR_ARGUMENT;
    DeviceInstance* instance = CreateInstance(host, port, secure);
    if (instance == nullptr)
        return VELANTI_ERR_ARGUMENT;
    // The kind is stored before AttachClientLink, so it is already in place when the link is
    // attached.
    instance->kind = kind;
    AttachClientLink(instance, deviceId, callback, userData);
    *out = instance;
    return 0;
}

} // namespace

extern "C" VELANTI_API int Velanti_Device_Create(VelantiDevice* out, const char* host, int port,
                                                 int secure, const char* deviceId,
                                                 DeviceEventCallback callback,
                                                 void* userData) noexcept {
    // An out-of-memory exception maps to -1 here, the same code as any other exception.
    return GuardedExport(-1, [&] {
        return CreateClient(VELANTI_INSTANCE_PLATFORM, out, host, port, secure, deviceId, callback,
                            userData);
    });
}

extern "C" VELANTI_API int Velanti_Device_Lan_CreateConnect(VelantiDevice* out, const char* host,
                                                            int port, const char* deviceId,
                                                            DeviceEventCallback callback,
                                                            void* userData) noexcept {
    return GuardedExport(-1, [&] {
        // A LAN client never asks for a secure link: secure is fixed at 0.
        return CreateClient(VELANTI_INSTANCE_LAN_CLIENT, out, host, port, 0, deviceId, callback,
                            userData);
    });
}

extern "C" VELANTI_API int Velanti_Device_Lan_CreateService(VelantiDevice* out, int port,
                                                            DeviceEventCallback callback,
                                                            void* userData) noexcept {
    // A service has no host to reach, so CreateInstance gets nullptr and a service link is
    // attached instead of a client link. Out-of-memory reports an argument error.
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        if (out == nullptr)
            return VELANTI_ERR_ARGUMENT;
        DeviceInstance* instance = CreateInstance(nullptr, port, 0);
        if (instance == nullptr)
            return VELANTI_ERR_ARGUMENT;
        instance->kind = VELANTI_INSTANCE_LAN_SERVICE;
        AttachServiceLink(instance, callback, userData);
        *out = instance;
        return 0;
    });
}

extern "C" VELANTI_API int Velanti_Stop(VelantiDevice device) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        if (device == nullptr)
            return VELANTI_ERR_ARGUMENT;
        // Stopping only tears the instance down and leaves the handle in place;
        // Velanti_Device_Release is the call that destroys it.
        return TeardownInstance(static_cast<DeviceInstance*>(device));
    });
}

extern "C" VELANTI_API int Velanti_Device_Release(VelantiDevice* device) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        // The handle is checked before the SDK state, so a null handle or one already released
        // reports an argument error even after Deinit.
        if (device == nullptr || *device == nullptr)
            return VELANTI_ERR_ARGUMENT;
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        // Clearing the caller's handle makes a second release of the same variable return an
        // argument error instead of reaching a destroyed instance.
        DestroyInstance(static_cast<DeviceInstance*>(*device));
        *device = nullptr;
        return 0;
    });
}

extern "C" VELANTI_API int Velanti_Device_SetChannelInfo(VelantiDevice device, int videoCodec,
                                                         int audioCodec) noexcept {
    // Runs without GuardedExport. The codec numbers are stored without any check, and a negative
    // one becomes a large unsigned value.
    if (!SdkReady())
        return VELANTI_ERR_NOT_INITIALISED;
    if (device == nullptr)
        return VELANTI_ERR_ARGUMENT;
    auto* instance = static_cast<DeviceInstance*>(device);
    instance->videoCodec = static_cast<uint32_t>(videoCodec);
    instance->audioCodec = static_cast<uint32_t>(audioCodec);
    return 0;
}
