/*
 * Provides console printing, formatting into caller buffers, and timestamped diagnostic lines.
 * Each line goes to one process-wide sink, held atomically so any thread may replace it or log.
 * The sink is chosen once during static initialisation and may be replaced later with SetLogSink.
 */
#include "diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace velanti {
namespace {

LogSink InitialSink() {
    // Only the exact value "stderr" selects standard error; any other value discards lines.
    const char* choice = std::getenv("VELANTI_LOG");
    if (choice != nullptr && std::strcmp(choice, "stderr") == 0)
        return StderrLogLine;
    return DiscardLogLine;
}

// The one sink of the process; lines may be composed on any thread.
std::atomic<LogSink> logSink{InitialSink()};

} // namespace

void DiscardLogLine(const char*) {}

void StderrLogLine(const char* line) {
    // Adds no newline; the line is written exactly as composed.
    std::fputs(line, stderr);
}

void SetLogSink(LogSink sink) {
    // Null becomes the discarding sink, so LogLine can always call the loaded sink without
    // checking it.
    logSink.store(sink != nullptr ? sink : DiscardLogLine);
}

int ConsolePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = std::vprintf(format, args);
    va_end(args);
    // Flushes so the text appears at once even when standard output is buffered.
    std::fflush(stdout);
    return written;
}

int FormatBounded(char* destination, size_t size, const char* format, ...) {
    if (destination == nullptr || size == 0)
        return -1;
    va_list args;
    va_start(args, format);
    int needed = std::vsnprintf(destination, size, format, args);
    va_end(args);
    destination[size - 1] = '\0';
    // A result of size or more means the text was cut.
    return needed < 0 ? -1 : needed;
}

int FormatUnbounded(char* destination, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = std::vsprintf(destination, format, args);
    va_end(args);
    return written < 0 ? -1 : written;
}

int LogLine(void*, const char*, int, int, const char* format, ...) {
    char line[kLogLineMax + 1] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    size_t prefix = 0;
    // strftime returns 0 when the stamp does not fit in 32 bytes; that, or a failed conversion,
    // leaves prefix 0, so the line is the message alone.
    if (localtime_r(&now, &local) != nullptr)
        prefix = std::strftime(line, 32, "[%Y-%m-%d %H:%M:%S] ", &local);
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + prefix, sizeof(line) - prefix, format, args);
    va_end(args);
    // Terminates at the last index whatever the prefix and message lengths were.
    line[kLogLineMax] = '\0';
    logSink.load()(line);
    return 0;
}

} // namespace velanti
