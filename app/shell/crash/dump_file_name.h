// The crash dump's file name: "<program> YYYYMMDD HHMMSS.dmp", with no directory, so the dump
// lands in the working directory. Formatted without printf so a signal handler can use it.
#pragma once

#include "local_time.h"

#include <cstddef>

namespace velanti::app::crash {

// Writes the NUL-terminated name into `out`. Returns false, leaving "" in `out` (when it has
// room for that), if the name does not fit in `capacity` bytes.
bool FormatDumpFileName(const char* program, const CivilTime& time, char* out, size_t capacity);

} // namespace velanti::app::crash
