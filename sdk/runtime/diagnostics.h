// Diagnostics: lines on standard output, timestamped diagnostic lines into a sink, and the two
// formatting helpers used to build texts into caller buffers. Callable from any thread.
#pragma once

#include <cstddef>

namespace velanti {

// Longest diagnostic line, terminating zero excluded.
inline constexpr size_t kLogLineMax = 8191;

// Receives each composed diagnostic line (zero-terminated, at most kLogLineMax characters).
using LogSink = void (*)(const char* line);

// Formatted print to standard output; characters written, negative on error.
int ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Formats at most size - 1 characters and always terminates (size > 0). Returns the length the
// whole text needs, or -1 on a formatting error.
int FormatBounded(char* destination, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Formats without a bound: the caller guarantees the destination holds the result.
int FormatUnbounded(char* destination, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Composes "[%Y-%m-%d %H:%M:%S] " + message (cut to kLogLineMax bytes in all) on the stack and
// hands it to the sink. context, function, line and level are not part of the line. Returns 0.
int LogLine(void* context, const char* function, int line, int level, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Sink selection. The default discards; VELANTI_LOG=stderr at load time selects standard error.
void SetLogSink(LogSink sink);
void DiscardLogLine(const char* line);
void StderrLogLine(const char* line);

} // namespace velanti

#define VELANTI_LOG(...) ::velanti::LogLine(nullptr, __func__, __LINE__, 0, __VA_ARGS__)
#define VELANTI_LOG_AS(function, ...)                                                              \
    ::velanti::LogLine(nullptr, function, __LINE__, 0, __VA_ARGS__)
