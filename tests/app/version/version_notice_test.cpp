// The notice composed from version documents: which members count, in which order, and the
// limits on what a document can put into it.
#include "version/version_notice.h"

#include <gtest/gtest.h>

#include <string>

using namespace velanti::app;

namespace {

// The local version text every row compares against. kNewer differs from it only in the last four
// digits, and '1' sorts after '0', so kNewer is the newer one.
const char* kLocal = "Velanti-P2P v1.1.26.0605";
const std::string kNewer = "Velanti-P2P v1.1.26.1231";
const std::string kUrl = "https://download.example.net/Velanti-P2P.zip";

// The pieces a newer version adds: the prompt line, a blank line and the version line. Each piece
// ends in a line end, so rows build whole notices by adding pieces together.
const std::string kNewerPieces = "请下载使用最新版本.\n\n最新版本: " + kNewer + "\n";
const std::string kUrlPiece = "下载地址: " + kUrl + "\n";
// The heading starts with its own line end, so it leaves a blank line after whatever piece came
// before it, whatever that piece is.
const std::string kChangeLogHeading = "\n更新日志: \n";

// One case: the document, whether ComposeVersionNotice should return true, and the exact text it
// must leave in the notice. That text is checked on rows that return false too.
struct Row {
    const char* name;
    std::string body;
    bool shown;
    std::string notice;
};

// Each row runs against the same local version. A row that returns false may still leave composed
// text behind, as the url-first rows show.
TEST(VersionNotice, Documents) {
    const std::string full = R"({"version":")" + kNewer + R"(","url":")" + kUrl +
                             R"(","items":["修复了呼叫","Faster start"]})";
    // The order cases follow from the code under test. A url before an older version is kept,
    // because the walk stops at the version. With "local text plus 1", the longer text sorts after
    // its prefix. In "06é", 'é' starts with byte 0xC3, which is above '0' (0x30) when compared
    // unsigned, so that version counts as newer.
    const Row rows[] = {
        {"newer version, url and change log", full, true,
         kNewerPieces + kUrlPiece + kChangeLogHeading + "修复了呼叫\nFaster start\n"},
        {"leading blanks, tabs and line ends", " \t\r\n\n " + full, true,
         kNewerPieces + kUrlPiece + kChangeLogHeading + "修复了呼叫\nFaster start\n"},
        {"equal version", R"({"version":")" + std::string(kLocal) + R"(","url":"x"})", false, ""},
        {"older version first stops the walk",
         R"({"version":"Velanti-P2P v1.1.25.1231","url":")" + kUrl + R"("})", false, ""},
        {"url before an older version is composed but not shown",
         R"({"url":")" + kUrl + R"(","version":"Velanti-P2P v1.1.25.1231","items":["x"]})", false,
         kUrlPiece},
        {"pieces follow document order",
         R"({"items":["a"],"url":")" + kUrl + R"(","version":")" + kNewer + R"("})", true,
         kChangeLogHeading + "a\n" + kUrlPiece + kNewerPieces},
        {"no version member", R"({"url":")" + kUrl + R"("})", false, kUrlPiece},
        {"names are case-sensitive", R"({"Version":")" + kNewer + R"("})", false, ""},
        {"the local text as a prefix sorts first",
         R"({"version":")" + std::string(kLocal) + R"(1"})", true,
         "请下载使用最新版本.\n\n最新版本: " + std::string(kLocal) + "1\n"},
        {"bytes compare unsigned", R"({"version":"Velanti-P2P v1.1.26.06é"})", true,
         "请下载使用最新版本.\n\n最新版本: Velanti-P2P v1.1.26.06é\n"},
        {"a version that is not a string stops the walk",
         R"({"version":20261231,"url":")" + kUrl + R"("})", false, ""},
        {"other members that are not what they should be add nothing",
         R"({"url":5,"items":"x","version":")" + kNewer +
             R"(","items":[1,"a",null,{"b":2},["c"]]})",
         true, kNewerPieces + kChangeLogHeading + "a\n"},
        {"only top-level members count", R"({"release":{"version":")" + kNewer + R"("}})", false,
         ""},
        {"a top-level array", R"([{"version":")" + kNewer + R"("}])", false, ""},
        {"truncated JSON", R"({"version":")" + kNewer + R"(","url":"ht)", false, ""},
        {"not JSON", "<html>502 Bad Gateway</html>", false, ""},
        {"empty", "", false, ""},
    };
    for (const Row& row : rows) {
        // Seeded with "stale" so every row proves the notice is overwritten, and emptied on the
        // rows that expect "".
        std::string notice = "stale";
        EXPECT_EQ(ComposeVersionNotice(row.body.c_str(), kLocal, &notice), row.shown) << row.name;
        EXPECT_EQ(notice, row.notice) << row.name;
    }
}

// The five thousand bytes exceed both caps. The line keeps its first 1023 bytes, and its line end
// is still added.
TEST(VersionNotice, LongValuesAreCapped) {
    // A change-log line keeps 1023 bytes; the whole notice 2047.
    const std::string line(5000, 'l');
    std::string notice;
    ASSERT_TRUE(ComposeVersionNotice(
        (R"({"version":")" + kNewer + R"(","items":[")" + line + R"("]})").c_str(), kLocal,
        &notice));
    EXPECT_EQ(notice, kNewerPieces + kChangeLogHeading + std::string(1023, 'l') + "\n");

    // A 5000-byte url fills the rest of the notice up to 2047 bytes. The version pieces, composed
    // first, stay whole at the front.
    ASSERT_TRUE(ComposeVersionNotice((R"({"version":")" + kNewer + R"(","url":")" +
                                      std::string(5000, 'u') + R"(","items":["a","b"]})")
                                         .c_str(),
                                     kLocal, &notice));
    EXPECT_EQ(notice.size(), 2047u);
    EXPECT_EQ(notice.substr(0, kNewerPieces.size()), kNewerPieces);

    // A newer version text far longer than the notice.
    const std::string huge = kNewer + std::string(4000, '9');
    ASSERT_TRUE(
        ComposeVersionNotice((R"({"version":")" + huge + R"("})").c_str(), kLocal, &notice));
    EXPECT_EQ(notice.size(), 2047u);
}

// A null document fails and clears the notice. A null local version fails. A null output still
// gives the answer, without anywhere to write the text.
TEST(VersionNotice, MissingArguments) {
    std::string notice = "stale";
    EXPECT_FALSE(ComposeVersionNotice(nullptr, kLocal, &notice));
    EXPECT_EQ(notice, "");
    EXPECT_FALSE(ComposeVersionNotice(R"({"version":"z"})", nullptr, &notice));
    EXPECT_TRUE(ComposeVersionNotice(R"({"version":"z"})", kLocal, nullptr));
}

} // namespace
