/*
 * Gathers the statistics of one peer's connected roles into a single set of figures. ReadPeerStats
 * finds the entry under the instance lock, holds the entry lock while walking its roles, and
 * merges the core library's record for each connected one.
 */
#include "peer_stats.h"

#include "instance_lock.h"
#include "peer_table.h"
#include "runtime/byte_order.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "runtime/peer_entry.h"

#include <algorithm>
#include <mutex>

namespace velanti {

namespace {

// Bitrates add up across roles. Round trip and jitter keep the larger value, loss the larger known
// one (25000 ppm becomes 0.025), and target the smallest non-zero one. All merge into whatever the
// caller's struct already holds.
void Merge(const uint8_t* record, PeerStatsFigures& figures) {
    figures.roundTripUs =
        std::max(figures.roundTripUs, LoadLe32(record + VELANTI_RTC_STATS_RTT_US));
    const uint32_t lossPpm = LoadLe32(record + VELANTI_RTC_STATS_LOSS_PPM);
    if (lossPpm != VELANTI_RTC_STATS_UNKNOWN)
        figures.lossFraction = std::max(figures.lossFraction, double(lossPpm) / 1e6);
    figures.jitterUs = std::max(figures.jitterUs, LoadLe32(record + VELANTI_RTC_STATS_JITTER_US));
    figures.sendBps += LoadLe32(record + VELANTI_RTC_STATS_SEND_BPS);
    figures.receiveBps += LoadLe32(record + VELANTI_RTC_STATS_RECEIVE_BPS);
    const uint32_t target = LoadLe32(record + VELANTI_RTC_STATS_TARGET_BPS);
    if (target != 0)
        figures.targetBps = figures.targetBps == 0 ? target : std::min(figures.targetBps, target);
}

} // namespace

bool ReadPeerStats(DeviceInstance* instance, const char* peer, PeerStatsFigures& figures) {
    const CoreRtcTable& rtc = CoreRtc();
    InstanceLock guard(instance);
    PeerEntry* entry = FindPeerEntry(instance, peer);
    if (entry == nullptr)
        return false;
    std::lock_guard entryGuard(entry->lock);
    bool connected = false;
    for (PeerRole& role : entry->roles) {
        if (role.connection == nullptr || role.connected != 1)
            continue;
        connected = true;
        uint8_t record[VELANTI_RTC_STATS_SIZE] = {};
        // A role whose query fails, or a core library without rtcGetStats, still counts as
        // connected but adds nothing.
        if (rtc.rtcGetStats != nullptr && rtc.rtcGetStats(role.connection, record) == 0)
            Merge(record, figures);
    }
    return connected;
}

} // namespace velanti
