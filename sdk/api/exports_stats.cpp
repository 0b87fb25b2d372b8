// Exports: connection statistics.
#include "export_guard.h"
#include "sdk_state.h"
#include "signalling/peer_stats.h"
#include "velanti_open.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace velanti;

namespace {

// Saturates instead of wrapping, so 5000000000 bps reports 4294967295.
uint32_t Clamp32(uint64_t value) {
    return uint32_t(std::min<uint64_t>(value, UINT32_MAX));
}

} // namespace

extern "C" VELANTI_API int Velanti_Device_GetPeerStats(VelantiDevice device, const char* peer,
                                                       VelantiPeerStats* stats) noexcept {
    return GuardedExport(VELANTI_ERR_ARGUMENT, [&]() -> int {
        if (!SdkReady())
            return VELANTI_ERR_NOT_INITIALISED;
        // A struct smaller than the first version of VelantiPeerStats is refused before anything
        // is read or written.
        if (device == nullptr || peer == nullptr || stats == nullptr ||
            stats->size < VELANTI_PEER_STATS_SIZE_1)
            return VELANTI_ERR_ARGUMENT;
        PeerStatsFigures figures;
        if (!ReadPeerStats(static_cast<DeviceInstance*>(device), peer, figures))
            return VELANTI_ERR_NO_SUCH_PEER;
        // Only the fields this SDK knows; a larger struct of a later header keeps its tail.
        VelantiPeerStats filled{};
        // Carries the caller's size so the copy below writes size back unchanged.
        filled.size = stats->size;
        // Rounds microseconds up to whole milliseconds in 64 bits so the +999 cannot overflow:
        // 1001 µs gives 2 ms, and 0 stays 0.
        filled.roundTripTimeMs = uint32_t((uint64_t(figures.roundTripUs) + 999) / 1000);
        filled.lossFraction = figures.lossFraction;
        // Keeps the fraction: 1500 µs becomes 1.5 ms.
        filled.jitterMs = double(figures.jitterUs) / 1000.0;
        filled.sendBitrate = Clamp32(figures.sendBps);
        filled.receiveBitrate = Clamp32(figures.receiveBps);
        filled.targetBitrate = figures.targetBps;
        // Never writes past stats->size bytes, so a caller's shorter struct is not overrun.
        std::memcpy(stats, &filled, std::min<size_t>(stats->size, sizeof filled));
        return 0;
    });
}
