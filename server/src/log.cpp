/*
 * Holds the process-wide log threshold in an atomic and writes each enabled message as one
 * timestamped line on standard error.
 */
#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace velanti::platform {

namespace {
std::atomic<int> currentLevel{static_cast<int>(LogLevel::Info)};
constexpr const char* kLevelNames[] = {"error", "warn", "info", "debug"};
} // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view text) {
    // Names sit at their enumerator's index; matching is exact, so "Info" gives nullopt.
    for (int i = 0; i < 4; ++i)
        if (text == kLevelNames[i])
            return static_cast<LogLevel>(i);
    return std::nullopt;
}

void SetLogLevel(LogLevel level) {
    currentLevel = static_cast<int>(level);
}

bool LogEnabled(LogLevel level) {
    // Lower is more severe: at Info (2), Error through Info pass and Debug (3) is dropped.
    return static_cast<int>(level) <= currentLevel;
}

void LogLine(LogLevel level, const char* format, ...) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);

    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut at 1023 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One fprintf per line so lines from a test's server thread and its own output do not mix.
    std::fprintf(stderr, "[%s] %s: %s\n", stamp, kLevelNames[static_cast<int>(level)], text);
}

} // namespace velanti::platform
