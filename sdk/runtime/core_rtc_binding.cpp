#include "core_rtc_binding.h"

#include <atomic>

namespace velanti {
namespace {

// Every operation of a table that is not bound yet fails cleanly instead of crashing.
int Unavailable() {
    return -1;
}
const CoreRtcTable kUnbound = [] {
    CoreRtcTable t{};
    t.rtcInitialize = Unavailable;
    t.rtcShutdown = Unavailable;
    return t;
}();

std::atomic<const CoreRtcTable*> g_table{nullptr};

} // namespace

const CoreRtcTable& CoreRtc() {
    const CoreRtcTable* table = g_table.load(std::memory_order_acquire);
    return table != nullptr ? *table : kUnbound;
}

bool BindCoreRtc() {
    if (g_table.load(std::memory_order_acquire) != nullptr)
        return true;
    const CoreRtcTable* table = VelantiRtc_GetOperationTable();
    if (table == nullptr)
        return false;
    g_table.store(table, std::memory_order_release);
    return true;
}

void BindCoreRtcTableForTesting(const CoreRtcTable* table) {
    g_table.store(table, std::memory_order_release);
}

} // namespace velanti
