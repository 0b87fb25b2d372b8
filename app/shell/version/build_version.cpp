#include "build_version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef VELANTI_BUILD_DATE
#define VELANTI_BUILD_DATE __DATE__
#endif

namespace velanti::app {
namespace {

struct Date {
    int year = 0;
    int month = 1;
    int day = 0;
};

// A decimal number after optional blanks, kept to a range the text format can show.
int ReadNumber(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp(value, -99999L, 99999L));
}

// Reads "Mmm dd yyyy"; fields that are not there read as 0 (the month as 1).
Date ParseDate(const char* text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Date date;
    for (int i = 0; i < 12; ++i) {
        if (std::strncmp(text, kMonths[i], 3) == 0) {
            date.month = i + 1;
            break;
        }
    }
    const size_t length = std::strlen(text);
    if (length > 4)
        date.day = ReadNumber(text + 4);
    if (length > 7)
        date.year = ReadNumber(text + 7);
    return date;
}

} // namespace

const char* ProgramBuildDate() {
    return VELANTI_BUILD_DATE;
}

void FormatVersionText(const char* buildDate, char* out, size_t size) {
    if (buildDate == nullptr || out == nullptr || size == 0)
        return;
    const Date date = ParseDate(buildDate);
    std::snprintf(out, size, "Velanti-P2P v1.1.%d.%02d%02d", date.year - 2000, date.month,
                  date.day);
}

void BuildVersionText(char* out, size_t size) {
    FormatVersionText(ProgramBuildDate(), out, size);
}

} // namespace velanti::app
