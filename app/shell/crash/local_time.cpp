#include "local_time.h"

namespace velanti::app::crash {
namespace {

// Offsets change a few times a year at most, never twice within twelve hours, so probing every
// twelve hours finds each change; a binary search then finds its exact second.
constexpr time_t kProbeStep = 12 * 3600;

long UtcOffset(time_t instant) {
    struct tm fields {};
    if (localtime_r(&instant, &fields) == nullptr)
        return 0;
    return fields.tm_gmtoff;
}

int64_t FloorDivide(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

// Days to date in the proleptic Gregorian calendar: eras of 400 years (146097 days) counted
// from 0000-03-01, so that the leap day ends each year of the era.
CivilTime CivilFromSeconds(int64_t seconds) {
    const int64_t days = FloorDivide(seconds, 86400);
    const int64_t secondOfDay = seconds - days * 86400;

    const int64_t shifted = days + 719468;
    const int64_t era = FloorDivide(shifted, 146097);
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;

    CivilTime civil;
    civil.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    civil.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    civil.year = yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.hour = static_cast<int>(secondOfDay / 3600);
    civil.minute = static_cast<int>(secondOfDay / 60 % 60);
    civil.second = static_cast<int>(secondOfDay % 60);
    return civil;
}

void LocalTimeTable::Build(time_t from, time_t horizon) {
    firstOffset_ = UtcOffset(from);
    changeCount_ = 0;
    long current = firstOffset_;
    time_t probe = from;
    const time_t end = from + horizon;
    while (probe < end && changeCount_ < kMaxChanges) {
        const time_t next = probe + kProbeStep;
        const long nextOffset = UtcOffset(next);
        if (nextOffset == current) {
            probe = next;
            continue;
        }
        time_t before = probe; // still `current`
        time_t after = next;   // already changed
        while (after - before > 1) {
            const time_t middle = before + (after - before) / 2;
            if (UtcOffset(middle) == current)
                before = middle;
            else
                after = middle;
        }
        current = UtcOffset(after);
        changeAt_[changeCount_] = after;
        offsetFrom_[changeCount_] = current;
        ++changeCount_;
        probe = after;
    }
}

long LocalTimeTable::OffsetAt(time_t utc) const {
    long offset = firstOffset_;
    for (int i = 0; i < changeCount_ && changeAt_[i] <= utc; ++i)
        offset = offsetFrom_[i];
    return offset;
}

} // namespace velanti::app::crash
