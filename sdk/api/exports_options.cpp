// Exports: instances made from VelantiDeviceOptions (access token, LAN key, peer limit) and the
// access token's replacement.
#include "export_guard.h"
#include "runtime/device_instance.h"
#include "sdk_state.h"
#include "signalling/instance_lifecycle.h"
#include "velanti_open.h"

#include <algorithm>
#include <cstring>

using namespace velanti;

namespace {

// A text of at most `limit` bytes (NULL counts as empty).
bool FitsLimit(const char* text, size_t limit) {
    return text == nullptr || strnlen(text, limit + 1) <= limit;
}

// The token goes into a header line as it is: a space, a control character or a byte beyond
// ASCII would let it end the line and add lines of its own. RFC 6750 §2.1's b64token has none.
bool IsHeaderSafeToken(const char* token) {
    if (token == nullptr)
        return true;
    for (const char* c = token; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte <= 0x20 || byte >= 0x7F)
            return false;
    }
    return true;
}

bool IsAcceptableToken(const char* token) {
    return FitsLimit(token, VELANTI_MAX_ACCESS_TOKEN) && IsHeaderSafeToken(token);
}

// The fields of the application's struct that lie within its `size`; the rest read as 0. Only
// the fields this SDK knows are read, whatever `size` says.
VelantiDeviceOptions TakeOptions(const VelantiDeviceOptions& given) {
    VelantiDeviceOptions taken{};
    std::memcpy(&taken, &given, std::min<size_t>(given.size, sizeof taken));
    return taken;
}

bool AreValid(const VelantiDeviceOptions& options) {
    const bool knownKind = options.kind == VELANTI_INSTANCE_PLATFORM ||
                           options.kind == VELANTI_INSTANCE_LAN_CLIENT ||
                           options.kind == VELANTI_INSTANCE_LAN_SERVICE;
    return knownKind && options.maxPeers >= 0 && IsAcceptableToken(options.accessToken) &&
           FitsLimit(options.lanKey, VELANTI_MAX_LAN_KEY);
}

int CreateFromOptions(VelantiDevice* out, const VelantiDeviceOptions* given,
                      DeviceEventCallback callback, void* userData) {
    if (!SdkReady())
        return VELANTI_ERR_NOT_INITIALISED;
    if (out == nullptr || given == nullptr || given->size < VELANTI_DEVICE_OPTIONS_SIZE_1)
        return VELANTI_ERR_ARGUMENT;
    const VelantiDeviceOptions options = TakeOptions(*given);
    if (!AreValid(options))
        return VELANTI_ERR_ARGUMENT;

    const bool service = options.kind == VELANTI_INSTANCE_LAN_SERVICE;
    const bool platform = options.kind == VELANTI_INSTANCE_PLATFORM;
    DeviceInstance* instance = CreateInstance(service ? nullptr : options.host, options.port,
                                              platform ? options.secure : 0);
    if (instance == nullptr)
        return VELANTI_ERR_ARGUMENT;
    // Settings first: the link thread reads them from its first attempt on. A credential of the
    // other kind of link is not kept (a LAN link never sends the access token, the platform link
    // has no LAN key).
    instance->kind = options.kind;
    if (options.maxPeers > 0)
        instance->maxPeers = options.maxPeers;
    if (platform)
        instance->accessToken.Set(options.accessToken);
    else
        instance->lanKey.Set(options.lanKey);
    if (service)
        AttachServiceLink(instance, callback, userData);
    else
        AttachClientLink(instance, options.deviceId, callback, userData);
    *out = instance;
    return 0;
}

} // namespace

extern "C" VELANTI_API int Velanti_Device_CreateWithOptions(VelantiDevice* out,
                                                            const VelantiDeviceOptions* options,
                                                            DeviceEventCallback callback,
                                                            void* userData) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT,
                         [&] { return CreateFromOptions(out, options, callback, userData); });
}

extern "C" VELANTI_API int Velanti_Device_SetAccessToken(VelantiDevice device,
                                                         const char* token) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        if (device == nullptr || !IsAcceptableToken(token))
            return VELANTI_ERR_ARGUMENT;
        static_cast<DeviceInstance*>(device)->accessToken.Set(token);
        return 0;
    });
}
