/*
 * Builds the VelantiDeviceOptions records the window creates its SDK instances with: a platform
 * device or caller, a LAN service, and a LAN client. Each starts from Blank, which zeroes the
 * record and sets its size, kind and peer limit; the builder then sets only the fields its kind
 * uses. Token and key point into the caller's strings.
 */
#include "instance_options.h"

namespace velanti::app {
namespace {

VelantiDeviceOptions Blank(int kind) {
    // Value-initialised, so every field a builder does not set stays zero or null.
    VelantiDeviceOptions options{};
    options.size = sizeof options;
    options.kind = kind;
    options.maxPeers = 0; // the SDK's default limit
    return options;
}

} // namespace

VelantiDeviceOptions PlatformInstanceOptions(const char* host, int port, int secure,
                                             const char* deviceId, const std::string& accessToken) {
    VelantiDeviceOptions options = Blank(VELANTI_INSTANCE_PLATFORM);
    options.host = host;
    options.port = port;
    options.secure = secure;
    options.deviceId = deviceId;
    options.accessToken = accessToken.c_str();
    return options;
}

VelantiDeviceOptions LanServiceOptions(int port, const std::string& lanKey) {
    VelantiDeviceOptions options = Blank(VELANTI_INSTANCE_LAN_SERVICE);
    options.port = port;
    options.lanKey = lanKey.c_str();
    return options;
}

// The client identifies itself through deviceId, the same field a platform device uses for its own
// ID.
VelantiDeviceOptions LanClientOptions(const char* host, int port, const char* clientId,
                                      const std::string& lanKey) {
    VelantiDeviceOptions options = Blank(VELANTI_INSTANCE_LAN_CLIENT);
    options.host = host;
    options.port = port;
    options.deviceId = clientId;
    options.lanKey = lanKey.c_str();
    return options;
}

} // namespace velanti::app
