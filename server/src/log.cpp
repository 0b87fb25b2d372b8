#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace velanti::platform {

namespace {
std::atomic<int> current_level{static_cast<int>(LogLevel::info)};
constexpr const char* level_names[] = {"error", "warn", "info", "debug"};
} // namespace

std::optional<LogLevel> parse_log_level(std::string_view text) {
    for (int i = 0; i < 4; ++i)
        if (text == level_names[i])
            return static_cast<LogLevel>(i);
    return std::nullopt;
}

void set_log_level(LogLevel level) {
    current_level = static_cast<int>(level);
}

bool log_enabled(LogLevel level) {
    return static_cast<int>(level) <= current_level;
}

void log_line(LogLevel level, const char* format, ...) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);

    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One fprintf per line so lines from a test's server thread and its own output do not mix.
    std::fprintf(stderr, "[%s] %s: %s\n", stamp, level_names[static_cast<int>(level)], text);
}

} // namespace velanti::platform
