// The exported GB2312/UTF-8 converters and their two text tests.
#include "character_transcoding.h"

#include <gtest/gtest.h>

#include <string>

extern "C" int AppTextHeaderCheckC(void);

namespace {

// "中文" in both encodings.
const std::string kZhongwenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::string kZhongwenGb = "\xD6\xD0\xCE\xC4";

TEST(CharacterTests, Utf8) {
    struct Row {
        const char* text;
        bool expected;
    } rows[] = {
        {"", true},
        {"abc", true},
        {"\xE4\xB8\xAD", true},             // one Chinese character
        {"\xC3", false},                    // lead without its continuation
        {"\x80\x41", false},                // continuation without a lead
        {"\xE4\xB8", false},                // cut short
        {"\xE4\x41\xAD", false},            // a plain byte where a continuation is due
        {"\xFC\x80\x80\x80\x80\x80", true}, // six-byte form: leads are only counted
        {"\xFE\x80\x80\x80\x80", true},     // 0xFE announces four continuations
        {"\xC0\x80", true},                 // overlong forms are not examined
        {"\xD6\xD0", false},                // GB2312 "中"
        {"\xC4\xA1", true},                 // a GB2312 pair that is also well-formed UTF-8
    };
    for (const Row& row : rows)
        EXPECT_EQ(libCharacterTranscoding_IsUTF8(row.text), row.expected) << row.text;
    EXPECT_TRUE(libCharacterTranscoding_IsUTF8(nullptr));
}

TEST(CharacterTests, GbkPassesOnlyPlainText) {
    struct Row {
        const char* text;
        bool expected;
    } rows[] = {
        {"", true},
        {"abc", true},
        {"\xD6\xD0", false}, // a well-formed GB2312 character
        {"a\xD6\xD0z", false},
        {"\x81", false},     // lead without its trail
        {"\x80\x41", false}, // 0x80 is no lead
        {"\x81\x3F", false}, // trail below 0x40
        {"\xFF\x41", false}, // 0xFF is no lead
    };
    for (const Row& row : rows)
        EXPECT_EQ(libCharacterTranscoding_IsGBK(row.text), row.expected) << row.text;
    EXPECT_TRUE(libCharacterTranscoding_IsGBK(nullptr));
}

using Converter = int32_t (*)(char*, int32_t, const char*, int32_t);

struct ConversionRow {
    const char* name;
    Converter convert;
    std::string in;
    int32_t inLength;
    int32_t outSize;
    int32_t expectedResult;
    std::string expectedOut; // the first bytes of out; the byte after them must be untouched
};

constexpr char kUntouched = '#';

TEST(CharacterConversion, BothDirections) {
    const Converter toGb = libCharacterTranscoding_UTF8ToGB2312;
    const Converter toUtf8 = libCharacterTranscoding_GB2312ToUTF8;
    const ConversionRow rows[] = {
        {"plain text fits with its terminator", toGb, "abc", 3, 4, 3, std::string("abc\0", 4)},
        {"plain text one byte short: cut, last byte untouched", toGb, "abc", 3, 3, 2, "ab"},
        {"plain text into one byte", toGb, "abc", 3, 1, 0, ""},
        {"only inLength bytes are read", toGb, "abcdef", 3, 16, 3, std::string("abc\0", 4)},
        {"Chinese: two bytes a character, no terminator", toGb, kZhongwenUtf8, 6, 16, 4,
         kZhongwenGb},
        {"Chinese into exactly its size", toGb, kZhongwenUtf8, 6, 4, 4, kZhongwenGb},
        {"Chinese into too small a buffer", toGb, kZhongwenUtf8, 6, 3, -1, "\xD6\xD0"},
        {"invalid UTF-8", toGb, "\xE4\x41", 2, 16, -1, ""},
        {"incomplete UTF-8", toGb, "\xE4\xB8", 2, 16, -1, ""},
        {"a character GB2312 lacks", toGb, "\xF0\x9F\x98\x80", 4, 16, -1, ""},
        {"empty input", toGb, "", 0, 16, 0, ""},
        {"zero input length", toGb, "abc", 0, 16, 0, ""},
        {"no room at all", toGb, "abc", 3, 0, -1, ""},
        {"negative out size", toGb, kZhongwenUtf8, 6, -5, -1, ""},
        {"negative input length", toGb, "abc", -1, 16, -1, ""},
        {"GB2312 converts", toUtf8, kZhongwenGb, 4, 16, 6, kZhongwenUtf8},
        {"valid UTF-8 is copied unchanged", toUtf8, kZhongwenUtf8, 6, 16, 6,
         kZhongwenUtf8 + std::string(1, '\0')},
        {"GB2312 that reads as UTF-8 is copied", toUtf8, "\xC4\xA1", 2, 16, 2,
         std::string("\xC4\xA1\0", 3)},
        {"plain text", toUtf8, "abc", 3, 3, 2, "ab"},
        {"GB2312 cut short", toUtf8, "\xD6", 1, 16, -1, ""},
        {"GB2312 into too small a buffer", toUtf8, kZhongwenGb, 4, 5, -1, "\xE4\xB8\xAD"},
    };
    for (const ConversionRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out(32, kUntouched);
        const int32_t result = row.convert(out.data(), row.outSize, row.in.c_str(), row.inLength);
        EXPECT_EQ(result, row.expectedResult);
        EXPECT_EQ(out.substr(0, row.expectedOut.size()), row.expectedOut);
        EXPECT_EQ(out[row.expectedOut.size()], kUntouched);
    }
}

TEST(CharacterConversion, NullArgumentsWriteNothing) {
    char out[8] = {kUntouched};
    for (Converter convert :
         {libCharacterTranscoding_UTF8ToGB2312, libCharacterTranscoding_GB2312ToUTF8}) {
        EXPECT_EQ(convert(nullptr, 8, "abc", 3), 0);
        EXPECT_EQ(convert(out, 8, nullptr, 3), 0);
        EXPECT_EQ(out[0], kUntouched);
    }
}

TEST(CharacterConversion, HeaderWorksFromC) {
    EXPECT_EQ(AppTextHeaderCheckC(), 6); // "abc" copied each way
}

} // namespace
