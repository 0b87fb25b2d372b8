// Process-wide state of the SDK: whether Velanti_Device_Init has succeeded.
#pragma once

#include <atomic>

namespace velanti {

// 1 after a successful Velanti_Device_Init, 0 after Velanti_Device_Deinit.
extern std::atomic<int> sdkInitialized;

inline bool SdkReady() {
    return sdkInitialized.load(std::memory_order_acquire) == 1;
}

} // namespace velanti
