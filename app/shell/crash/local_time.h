// Local wall-clock time for code that may not call the C library's time-zone functions (a fatal
// signal handler): the UTC offsets of the local zone are worked out ahead of time, and the handler
// turns a UTC instant into a calendar date with arithmetic alone.
#pragma once

#include <cstdint>
#include <ctime>

namespace velanti::app::crash {

struct CivilTime {
    int64_t year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Calendar date and time of a count of seconds since 1970-01-01 00:00:00 (proleptic Gregorian).
CivilTime CivilFromSeconds(int64_t seconds);

// The local zone's UTC offset from `from` on, with every change of offset (daylight saving,
// zone rule changes) up to `from + horizon`. Instants before `from` use the offset at `from`;
// instants past the horizon use the last offset.
class LocalTimeTable {
public:
    static constexpr int kMaxChanges = 64;

    // Uses localtime_r (and so the process's TZ setting): call it from ordinary code only.
    void Build(time_t from, time_t horizon);

    // Async-signal-safe.
    long OffsetAt(time_t utc) const;
    CivilTime ToLocal(time_t utc) const { return CivilFromSeconds(int64_t{utc} + OffsetAt(utc)); }

private:
    long firstOffset_ = 0;
    int changeCount_ = 0;
    time_t changeAt_[kMaxChanges] = {};
    long offsetFrom_[kMaxChanges] = {};
};

} // namespace velanti::app::crash
