// The system code page: code-set names, UTF-16 <-> narrow text in a given code set, the window's
// size limits, and change-log lines for the version notice.
#include "code_set.h"
#include "narrow_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace velanti::app;

namespace {

// The same text in UTF-8 and in GB2312 bytes, each used as the expected result when converting the
// other.
const std::string kZhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kZhongwenGb = "\xD6\xD0\xCE\xC4";

// Concatenates `times` copies of the piece. A count of zero or less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(CodeSet, Names) {
    struct Row {
        const char* name;
        bool utf8;
        bool gb;
    } rows[] = {
        {"UTF-8", true, false},          {"utf8", true, false},
        {"ANSI_X3.4-1968", true, false}, // the C locale: the program's own texts are UTF-8
        {"GB2312", false, true},         {"gbk", false, true},
        {"GB18030", false, true},        {"EUC-CN", false, true},
        {"ISO-8859-1", false, false},    {"BIG5", false, false},
    };
    // Names match regardless of letter case and dash, as with "utf8" and "gbk". The C locale's
    // name counts as UTF-8, and names outside both families, such as ISO-8859-1 and BIG5, count as
    // neither.
    for (const Row& row : rows) {
        EXPECT_EQ(IsUtf8CodeSet(row.name), row.utf8) << row.name;
        EXPECT_EQ(IsGbCodeSet(row.name), row.gb) << row.name;
    }
}

TEST(CodeSet, DecodeAndEncodeInAGbLocale) {
    EXPECT_EQ(DecodeNarrow(QByteArray::fromStdString(kZhongwenGb), "GB2312"),
              QString::fromUtf8(kZhongwenUtf8));
    EXPECT_EQ(EncodeNarrow(QString::fromUtf8(kZhongwenUtf8), "GB2312").toStdString(), kZhongwenGb);
    // Bytes that are not GB2312 become U+FFFD and the rest still decodes.
    EXPECT_EQ(DecodeNarrow("a\xFF"
                           "b\xD6",
                           "GB2312"),
              QString::fromUtf8("a\xEF\xBF\xBD"
                                "b\xEF\xBF\xBD"));
    // Characters GB2312 lacks become '?'.
    EXPECT_EQ(EncodeNarrow(QString::fromUtf8("x\xF0\x9F\x98\x80y"), "GB2312"), QByteArray("x?y"));
    // Long texts go through in pieces.
    const QString longText = QString::fromUtf8(kZhongwenUtf8).repeated(5000);
    // A round trip of 5000 repeats checks that the piecewise conversion joins back to exactly the
    // original text.
    EXPECT_EQ(DecodeNarrow(EncodeNarrow(longText, "GB2312"), "GB2312"), longText);
}

TEST(CodeSet, Utf8LocalePassesTextThrough) {
    EXPECT_EQ(DecodeNarrow(QByteArray::fromStdString(kZhongwenUtf8), "UTF-8"),
              QString::fromUtf8(kZhongwenUtf8));
    EXPECT_EQ(EncodeNarrow(QString::fromUtf8(kZhongwenUtf8), "UTF-8").toStdString(), kZhongwenUtf8);
}

TEST(NarrowText, WideTextLimitCountsTheTerminator) {
    struct Row {
        std::string text;
        int maxUnits;
        bool shown;
    } rows[] = {
        {std::string(127, 'a'), 128, true},
        {std::string(128, 'a'), 128, false},
        {Repeat("\xE4\xB8\xAD", 127), 128, true}, // one UTF-16 unit per Chinese character
        {Repeat("\xE4\xB8\xAD", 128), 128, false},
        {"", 1, true},
        {"a", 1, false},
        {"a", 0, false},
    };
    // maxUnits counts the terminator, so text is shown only while its UTF-16 length stays below
    // the limit. 127 units fit in 128 and 128 do not. Text over the limit gives an empty string,
    // not a shortened one.
    for (const Row& row : rows) {
        const QString wide = WideFromNarrow(row.text.c_str(), row.maxUnits);
        EXPECT_EQ(wide, row.shown ? QString::fromUtf8(row.text) : QString())
            << row.text.size() << " bytes, limit " << row.maxUnits;
    }
    EXPECT_TRUE(WideFromNarrow(nullptr, 128).isEmpty());
}

TEST(NarrowText, ChangeLogLinesPerCodeSet) {
    struct Row {
        const char* name;
        std::string utf8;
        const char* codeSet;
        size_t bufferSize;
        std::string expected;
    } rows[] = {
        {"UTF-8 unchanged", kZhongwenUtf8, "UTF-8", 1024, kZhongwenUtf8},
        {"UTF-8 cut between characters", kZhongwenUtf8, "UTF-8", 6, "\xE4\xB8\xAD"},
        {"UTF-8 cut to the buffer", std::string(2000, 'a'), "UTF-8", 1024, std::string(1023, 'a')},
        {"GB2312 converted", kZhongwenUtf8, "GB2312", 1024, kZhongwenGb},
        {"GBK locale converts the same", "v1: " + kZhongwenUtf8, "GBK", 1024, "v1: " + kZhongwenGb},
        {"GB2312 keeps what fits", kZhongwenUtf8, "GB2312", 4, "\xD6\xD0"},
        {"GB2312 keeps what converted before a bad byte", "ok\xE4\x41", "GB2312", 1024, "ok"},
        {"plain text in a GB locale", "plain", "GB2312", 1024, "plain"},
        {"no buffer", "x", "UTF-8", 0, ""},
    };
    // bufferSize counts a terminator too, so 2000 bytes into 1024 keep 1023. Cuts fall between
    // characters: 6 bytes keep one 3-byte character and 4 bytes keep one 2-byte GB character.
    // Conversion stops at a bad byte and keeps what came before it, and size 0 gives an empty
    // result.
    for (const Row& row : rows)
        EXPECT_EQ(ToCodePage(row.utf8, row.codeSet, row.bufferSize), row.expected) << row.name;
}

TEST(NarrowText, NarrowFromWideRoundTrips) {
    const QString text = QString::fromUtf8("设备ID: " + kZhongwenUtf8);
    // Encoding to narrow text and reading it back with a 512-unit limit returns the original text,
    // Chinese part included.
    EXPECT_EQ(WideFromNarrow(NarrowFromWide(text).constData(), 512), text);
}

} // namespace
