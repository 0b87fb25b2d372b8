/*
 * Parses a compiler-style "Mmm dd yyyy" build date into numbers and formats it into the library
 * and device version texts. LibraryBuildDateText supplies the text that ParseBuildDate reads, and
 * both formatters take its result.
 */
#include "build_date.h"

#include "diagnostics.h"

#include <cstring>

#ifndef VELANTI_BUILD_DATE
// Falls back to the compiler's own build date when the build system defines none.
#define VELANTI_BUILD_DATE __DATE__
#endif

namespace velanti {
namespace {

int Digit(char c) {
    // A space or any other non-digit counts as 0.
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}

} // namespace

BuildDate ParseBuildDate(const char* text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Null or shorter text returns this default: year 0, month 1, day 0.
    BuildDate date{0, 1, 0};
    if (text == nullptr || std::strlen(text) < 11)
        return date;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(text, kMonths[i], 3) == 0) {
            date.month = i + 1;
            break;
        }
    }
    // A space at index 4 means a one-digit day read from index 5; otherwise '1' and '5' give 1 *
    // 10 + 5 = 15.
    date.day = text[4] == ' ' ? Digit(text[5]) : Digit(text[4]) * 10 + Digit(text[5]);
    date.year =
        Digit(text[7]) * 1000 + Digit(text[8]) * 100 + Digit(text[9]) * 10 + Digit(text[10]);
    return date;
}

const char* LibraryBuildDateText() {
    return VELANTI_BUILD_DATE;
}

void FormatLibraryVersion(const BuildDate& date, char (&out)[32]) {
    // The year becomes its offset from 2000, followed by the month and day, each zero-padded to
    // two digits.
    FormatBounded(out, sizeof out, "Velanti_Open v1.0.%d.%02d%02d", date.year - 2000, date.month,
                  date.day);
}

void FormatDeviceVersion(const BuildDate& date, char (&out)[32]) {
    FormatBounded(out, sizeof out, "VelantiDevice v1.0.%d.%02d%02d", date.year - 2000, date.month,
                  date.day);
}

} // namespace velanti
