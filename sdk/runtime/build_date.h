// The library's version texts, derived from its build date.
#pragma once

namespace velanti {

struct BuildDate {
    int year;
    int month;
    int day;
};

// Reads an 11-character build date "Mmm dd yyyy" (day right-aligned, e.g. "Jun  5 2026").
// An unknown month name gives month 1.
BuildDate ParseBuildDate(const char* text);

// The build date of this library (from the build system).
const char* LibraryBuildDateText();

// "Velanti_Open v1.0.%d.%02d%02d" and "VelantiDevice v1.0.%d.%02d%02d" into 32-byte buffers.
void FormatLibraryVersion(const BuildDate& date, char (&out)[32]);
void FormatDeviceVersion(const BuildDate& date, char (&out)[32]);

} // namespace velanti
