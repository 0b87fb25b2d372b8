// Exports: SDK start and end, version.
#include "runtime/build_date.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/diagnostics.h"
#include "sdk_state.h"
#include "velanti_open.h"

#include <cstring>

namespace velanti {
std::atomic<int> sdkInitialized{0};
} // namespace velanti

using namespace velanti;

extern "C" VELANTI_API int Velanti_Device_Init(void) noexcept {
    if (!SdkReady()) {
        if (!BindCoreRtc() || CoreRtc().rtcInitialize() != 0)
            return -1;
        sdkInitialized.store(1, std::memory_order_release);
    }
    const BuildDate date = ParseBuildDate(LibraryBuildDateText());
    char libraryVersion[32];
    char deviceVersion[32];
    FormatLibraryVersion(date, libraryVersion);
    FormatDeviceVersion(date, deviceVersion);
    ConsolePrint("%s\n%s\n", libraryVersion, deviceVersion);
    return SdkReady() ? 0 : -2;
}

extern "C" VELANTI_API int Velanti_Device_Deinit(void) noexcept {
    if (SdkReady()) {
        CoreRtc().rtcShutdown();
        sdkInitialized.store(0, std::memory_order_release);
    }
    return 0;
}

extern "C" VELANTI_API int Velanti_Device_GetVersion(char* version) noexcept {
    if (version == nullptr)
        return -1;
    char text[32];
    FormatDeviceVersion(ParseBuildDate(LibraryBuildDateText()), text);
    std::strcpy(version, text);
    return 0;
}

extern "C" VELANTI_API int Velanti_Device_aecm_process(void*) noexcept {
    return SdkReady() ? -1 : -100;
}
