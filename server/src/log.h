// Diagnostic lines on standard error, filtered by the --log-level setting.
#pragma once

#include <optional>
#include <string_view>

namespace velanti::platform {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

std::optional<LogLevel> ParseLogLevel(std::string_view text);
void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);

// printf-style; one timestamped line per call. Any thread may log and set the level (the
// level is atomic; each line is written by one call).
void LogLine(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace velanti::platform

// `Level` is one of LogLevel's enumerators: VELANTI_PLATFORM_LOG(Info, "...", ...).
#define VELANTI_PLATFORM_LOG(Level, ...)                                                           \
    do {                                                                                           \
        if (::velanti::platform::LogEnabled(::velanti::platform::LogLevel::Level))                 \
            ::velanti::platform::LogLine(::velanti::platform::LogLevel::Level, __VA_ARGS__);       \
    } while (0)
