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

std::atomic<const CoreRtcTable*> boundTable{nullptr};

} // namespace

const CoreRtcTable& CoreRtc() {
    const CoreRtcTable* table = boundTable.load(std::memory_order_acquire);
    return table != nullptr ? *table : kUnbound;
}

bool BindCoreRtc() {
    if (boundTable.load(std::memory_order_acquire) != nullptr)
        return true;
    const CoreRtcTable* table = VelantiRtc_GetOperationTable();
    if (table == nullptr)
        return false;
    boundTable.store(table, std::memory_order_release);
    return true;
}

void BindCoreRtcTableForTesting(const CoreRtcTable* table) {
    boundTable.store(table, std::memory_order_release);
}

} // namespace velanti
