// Exports: sending video, audio and custom data.
#include "runtime/device_instance.h"
#include "sdk_state.h"
#include "signalling/media_exchange.h"
#include "velanti_open.h"

using namespace velanti;

extern "C" VELANTI_API int Velanti_Device_SendVideoFrame(VelantiDevice device, const void* data,
                                                         int size, int keyFrame,
                                                         int64_t timestampMs) noexcept {
    // Initialisation is checked before the arguments. A return of 0 only means the frame passed
    // these checks and was handed to SendMediaFrame.
    if (!SdkReady())
        return VELANTI_ERR_NOT_INITIALISED;
    if (device == nullptr || data == nullptr || size < 1)
        return VELANTI_ERR_ARGUMENT;
    // Any nonzero keyFrame counts as a key frame.
    SendMediaFrame(static_cast<DeviceInstance*>(device), MediaKind::Video, data, size,
                   keyFrame != 0, timestampMs);
    return 0;
}

// Same checks as video, and timestampMs is passed through unchanged.
extern "C" VELANTI_API int Velanti_Device_SendAudioFrame(VelantiDevice device, const void* data,
                                                         int size, int64_t timestampMs) noexcept {
    if (!SdkReady())
        return VELANTI_ERR_NOT_INITIALISED;
    if (device == nullptr || data == nullptr || size < 1)
        return VELANTI_ERR_ARGUMENT;
    // Audio frames are always passed as non-key.
    SendMediaFrame(static_cast<DeviceInstance*>(device), MediaKind::Audio, data, size, false,
                   timestampMs);
    return 0;
}

// peer is passed on as given, null included; only the device, data and size are checked here.
extern "C" VELANTI_API int Velanti_Device_SendCustomData(VelantiDevice device, const char* peer,
                                                         uint32_t flag, const void* data,
                                                         int size) noexcept {
    if (!SdkReady())
        return VELANTI_ERR_NOT_INITIALISED;
    if (device == nullptr || data == nullptr || size < 1)
        return VELANTI_ERR_ARGUMENT;
    SendCustomData(static_cast<DeviceInstance*>(device), peer, flag, data, size);
    return 0;
}
