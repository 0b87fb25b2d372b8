// The crash handler's local time must agree with the C library's to the second, across
// daylight-saving changes, half-hour zones and zones whose rules changed.
#include "local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velanti::app::crash {
namespace {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

::testing::AssertionResult SameAsLibrary(const LocalTimeTable& table, time_t instant) {
    struct tm expected {};
    localtime_r(&instant, &expected);
    const CivilTime got = table.ToLocal(instant);
    if (got.year == expected.tm_year + 1900 && got.month == expected.tm_mon + 1 &&
        got.day == expected.tm_mday && got.hour == expected.tm_hour &&
        got.minute == expected.tm_min && got.second == expected.tm_sec)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at " << instant << ": " << got.year << "-" << got.month << "-" << got.day << " "
           << got.hour << ":" << got.minute << ":" << got.second << ", library says "
           << expected.tm_year + 1900 << "-" << expected.tm_mon + 1 << "-" << expected.tm_mday
           << " " << expected.tm_hour << ":" << expected.tm_min << ":" << expected.tm_sec;
}

struct ZoneCase {
    const char* zone;
    time_t from;
};

class LocalTimeTableTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimeTableTest, AgreesWithTheLibraryEveryHourAndAroundEachChange) {
    const ScopedTimeZone zone(GetParam().zone);
    constexpr time_t kHorizon = 3 * 366 * 24 * 3600;
    const time_t from = GetParam().from;
    LocalTimeTable table;
    table.Build(from, kHorizon);

    // Every hour at a fixed odd minute and second, so that half- and quarter-hour zones and
    // changes at unusual moments are met too.
    for (time_t t = from; t < from + kHorizon; t += 3600 + 1) {
        ASSERT_TRUE(SameAsLibrary(table, t));
    }
    // The seconds on either side of each change of offset.
    long offset = table.OffsetAt(from);
    for (time_t t = from; t < from + kHorizon; t += 1800) {
        if (table.OffsetAt(t) == offset)
            continue;
        offset = table.OffsetAt(t);
        for (time_t s = t - 1800; s <= t; ++s)
            ASSERT_TRUE(SameAsLibrary(table, s));
    }
}

// 2026-01-01, 2026-03-08 01:59:59 in New York (a second before its clocks go forward), and 2018
// for São Paulo, which gave up daylight saving in 2019.
INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeTableTest,
                         ::testing::Values(ZoneCase{"UTC0", 1767225600},
                                           ZoneCase{"America/New_York", 1767225600},
                                           ZoneCase{"America/New_York", 1772953199},
                                           ZoneCase{"Europe/Berlin", 1767225600},
                                           ZoneCase{"Australia/Lord_Howe", 1767225600},
                                           ZoneCase{"Asia/Kolkata", 1767225600},
                                           ZoneCase{"Pacific/Chatham", 1767225600},
                                           ZoneCase{"America/Sao_Paulo", 1514764800}));

TEST(CivilFromSecondsTest, AgreesWithGmtimeFrom1900To2200) {
    const time_t first = -2208988800; // 1900-01-01
    const time_t last = 7258118400;   // 2200-01-01
    // A step just short of a day walks through every day and every time of day over the years.
    for (time_t t = first; t < last; t += 86400 - 7) {
        struct tm expected {};
        gmtime_r(&t, &expected);
        const CivilTime got = CivilFromSeconds(t);
        ASSERT_EQ(got.year, expected.tm_year + 1900) << t;
        ASSERT_EQ(got.month, expected.tm_mon + 1) << t;
        ASSERT_EQ(got.day, expected.tm_mday) << t;
        ASSERT_EQ(got.hour * 3600 + got.minute * 60 + got.second,
                  expected.tm_hour * 3600 + expected.tm_min * 60 + expected.tm_sec)
            << t;
    }
}

} // namespace
} // namespace velanti::app::crash
