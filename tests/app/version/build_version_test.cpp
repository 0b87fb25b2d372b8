// The version text from the build date, the default WHIP endpoint and the version-server URL.
#include "version/build_version.h"
#include "version/version_check.h"
#include "version/whip_url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

using namespace velanti::app;

namespace {

// Dates use the compiler's "Mmm dd yyyy" form, and the text is "Velanti-P2P v1.1." + two-digit
// year + MMDD. For example, "Jun  5 2026" gives 26.0605. With size 12, the 11-character name and
// its terminator fill the buffer exactly.
TEST(BuildVersion, TextFromTheBuildDate) {
    struct Row {
        const char* date;
        size_t size;
        const char* expected;
    } rows[] = {
        {"Dec 31 2026", 128, "Velanti-P2P v1.1.26.1231"},
        {"Jun  5 2026", 128, "Velanti-P2P v1.1.26.0605"}, // the compiler right-aligns the day
        {"Jan 01 2030", 128, "Velanti-P2P v1.1.30.0101"},
        {"Foo 17 2027", 128, "Velanti-P2P v1.1.27.0117"}, // an unknown month counts as January
        {"Dec 31 2026", 12, "Velanti-P2P"},               // cut to the buffer
        {"Dec", 128, "Velanti-P2P v1.1.-2000.1200"},      // a broken date still gives a text
    };
    for (const Row& row : rows) {
        // Filling with '#' means a row passes only if FormatVersionText writes its own terminator
        // within row.size bytes.
        char out[128];
        std::memset(out, '#', sizeof out);
        FormatVersionText(row.date, out, row.size);
        EXPECT_STREQ(out, row.expected) << row.date;
    }
}

// The regex accepts only months 01 to 12. Comparing with FormatVersionText(ProgramBuildDate())
// shows that BuildVersionText uses the same formatting.
TEST(BuildVersion, ThisBuildsText) {
    char text[128] = {};
    BuildVersionText(text, sizeof text);
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(Velanti-P2P v1\.1\.\d{2}\.(0[1-9]|1[0-2])\d{2})")))
        << text;
    char expected[128] = {};
    FormatVersionText(ProgramBuildDate(), expected, sizeof expected);
    EXPECT_STREQ(text, expected);
    BuildVersionText(nullptr, 128); // nothing to write to: nothing happens
}

// A trailing port is removed; a bracketed IPv6 host keeps its brackets, and bare "::1" is not
// split at its colons.
TEST(WhipUrl, HostOfTheSetting) {
    struct Row {
        const char* setting;
        const char* host;
    } rows[] = {
        {"127.0.0.1:8088", "127.0.0.1"},
        {"whip.example.net", "whip.example.net"},
        {"[::1]:8088", "[::1]"},
        {"::1", "::1"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(HostOfSetting(row.setting), row.host) << row.setting;
}

// The start time is written with at least eight digits, zero-padded: 5 becomes 00000005, and the
// largest uint32 takes ten digits.
TEST(WhipUrl, EndpointForTheStartTime) {
    const std::string base = "https://" + std::string(HostOfSetting(VELANTI_WHIP_HOST)) + ":10010";
    EXPECT_EQ(DefaultWhipUrl(1781000000u), base + "/live/1781000000_01.whip");
    EXPECT_EQ(DefaultWhipUrl(5u), base + "/live/00000005_01.whip");
    EXPECT_EQ(DefaultWhipUrl(4294967295u), base + "/live/4294967295_01.whip");

    char out[1024] = {};
    DefaultWhipUrl(1781000000u, out, sizeof out);
    EXPECT_EQ(out, DefaultWhipUrl(1781000000u));
    char small[9] = {};
    DefaultWhipUrl(1781000000u, small, sizeof small);
    EXPECT_STREQ(small, "https://");
}

TEST(VersionCheck, DocumentUrl) {
    EXPECT_EQ(VersionCheckUrl(),
              std::string("https://") + VELANTI_VERSION_HOST + "/public/win_version.json");
}

} // namespace
