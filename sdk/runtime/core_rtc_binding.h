// The SDK's binding to the core RTC library's operation table. The table is bound once, at
// initialisation, from the library's single export; tests may bind a table of their own first.
#pragma once

#include <velanti/core_rtc.h>

namespace velanti {

// The bound table. Before a table is bound (or after a test unbinds its own), a table whose every
// operation fails cleanly: it returns its error value and calls nothing back.
const CoreRtcTable& CoreRtc();

// Binds the library's table unless a table is already bound. Returns false when the library
// offers no table.
bool BindCoreRtc();

// Internal hook (not exported): bind `table` instead of the library's; null unbinds.
void BindCoreRtcTableForTesting(const CoreRtcTable* table);

} // namespace velanti
