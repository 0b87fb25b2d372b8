// The settings the window creates its SDK instances with: the platform's access token for the
// platform device and callers, the LAN key for the LAN service and client (both from the
// settings file). The texts point into the arguments, which must outlive the create call (the
// SDK copies them during it).
#pragma once

#include "velanti_open.h"

#include <string>

namespace velanti::app {

// A platform device (deviceId set) or caller (deviceId NULL).
VelantiDeviceOptions PlatformInstanceOptions(const char* host, int port, int secure,
                                             const char* deviceId, const std::string& accessToken);

VelantiDeviceOptions LanServiceOptions(int port, const std::string& lanKey);

VelantiDeviceOptions LanClientOptions(const char* host, int port, const char* clientId,
                                      const std::string& lanKey);

} // namespace velanti::app
