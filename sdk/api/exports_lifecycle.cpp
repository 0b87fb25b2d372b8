// Exports: SDK start and end, version.
#include "runtime/build_date.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/diagnostics.h"
#include "sdk_state.h"
#include "velanti_open.h"

#include <cstring>

namespace velanti {
// Nonzero while the core engine is bound and initialised; Init and Deinit store it with release
// ordering.
std::atomic<int> sdkInitialized{0};
} // namespace velanti

using namespace velanti;

extern "C" VELANTI_API int Velanti_Device_Init(void) noexcept {
    // Binding and initialising happen only until one call succeeds; later calls just print the
    // versions again. A failed bind or initialise returns an argument error, not
    // VELANTI_ERR_INIT_FAILED.
    if (!SdkReady()) {
        if (!BindCoreRtc() || CoreRtc().rtcInitialize() != 0)
            return VELANTI_ERR_ARGUMENT;
        sdkInitialized.store(1, std::memory_order_release);
    }
    const BuildDate date = ParseBuildDate(LibraryBuildDateText());
    char libraryVersion[32];
    char deviceVersion[32];
    FormatLibraryVersion(date, libraryVersion);
    FormatDeviceVersion(date, deviceVersion);
    ConsolePrint("%s\n%s\n", libraryVersion, deviceVersion);
    return SdkReady() ? VELANTI_OK : VELANTI_ERR_INIT_FAILED;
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
        return VELANTI_ERR_ARGUMENT;
    char text[32];
    FormatDeviceVersion(ParseBuildDate(LibraryBuildDateText()), text);
    // The caller's buffer must hold the formatted text and its terminator, which is at most 32
    // bytes.
    std::strcpy(version, text);
    return 0;
}

extern "C" VELANTI_API int Velanti_Device_aecm_process(void*) noexcept {
    // Never processes anything: it returns an argument error once the SDK is initialised.
    return SdkReady() ? VELANTI_ERR_ARGUMENT : VELANTI_ERR_NOT_INITIALISED;
}
