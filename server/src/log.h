// Diagnostic lines on standard error, filtered by the --log-level setting.
#pragma once

#include <optional>
#include <string_view>

namespace velanti::platform {

enum class LogLevel { error = 0, warn = 1, info = 2, debug = 3 };

std::optional<LogLevel> parse_log_level(std::string_view text);
void set_log_level(LogLevel level);
bool log_enabled(LogLevel level);

// printf-style; one timestamped line per call.
void log_line(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace velanti::platform

#define VLOG(level, ...)                                                                           \
    do {                                                                                           \
        if (::velanti::platform::log_enabled(::velanti::platform::LogLevel::level))                \
            ::velanti::platform::log_line(::velanti::platform::LogLevel::level, __VA_ARGS__);      \
    } while (0)
