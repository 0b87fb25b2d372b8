// Glass-to-glass measurement hook of a video pane. When VELANTI_TIME_CODE_LOG names a file, every
// paint of a pane reads the time code (time_code.h) from the pixels it has just painted and
// appends one line "<code> <now>" (both milliseconds of CLOCK_REALTIME modulo 2^32) the first
// time a code is drawn; repaints of the same picture add nothing. Without the variable the pane
// does nothing extra.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

class QWidget;

class TimeCodeProbe {
public:
    // A probe writing to the file VELANTI_TIME_CODE_LOG names (appended), or none; a file that
    // cannot be opened is reported once on stderr.
    static std::unique_ptr<TimeCodeProbe> FromEnvironment();
    ~TimeCodeProbe();
    TimeCodeProbe(const TimeCodeProbe&) = delete;
    TimeCodeProbe& operator=(const TimeCodeProbe&) = delete;

    // Window thread, inside pane's paintEvent after the picture was painted.
    void AfterPaint(QWidget& pane);

private:
    explicit TimeCodeProbe(std::FILE* file) : file_(file) {}

    std::FILE* file_;
    std::optional<uint32_t> lastCode_;
};
