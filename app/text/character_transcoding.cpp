/*
 * Converts text between GB2312 and UTF-8 through one shared path. Transcode checks the arguments
 * and measures the input up to its terminator. It then copies the input unchanged when the
 * direction's test passes, and otherwise converts it with a single iconv call. UTF-8 to GB2312
 * uses the GBK test, which passes only 7-bit text. GB2312 to UTF-8 uses the UTF-8 structure test,
 * so GB2312 input that happens to look like UTF-8 is copied as it stands.
 */
#include "character_transcoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

using Bytes = const unsigned char*;

bool PassesUtf8Test(Bytes text, size_t length) {
    int expected = 0; // continuation bytes still due
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (expected > 0) {
            if ((c & 0xC0) != 0x80)
                return false;
            --expected;
        } else if (c >= 0x80) {
            if (c >= 0xFC && c <= 0xFD)
                expected = 5;
            else if (c >= 0xF8) // 0xF8..0xFB, and 0xFE/0xFF taken as five-byte leads as well
                expected = 4;
            else if (c >= 0xF0)
                expected = 3;
            else if (c >= 0xE0)
                expected = 2;
            else if (c >= 0xC0)
                expected = 1;
            else
                return false; // a continuation byte without a lead
        }
    }
    // A text ending in the middle of a sequence fails: "\xE4\xB8" leaves one continuation byte
    // due.
    return expected == 0;
}

bool PassesGbkTest(Bytes text, size_t length) {
    bool trailDue = false;
    // The flag is cleared by any byte of 0x80 or above. Because the result requires it, a
    // well-formed pair like "\xB0\xA1" still gives false.
    bool plain = true;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (trailDue) {
            if (c < 0x40 || c > 0xFE)
                return false;
            trailDue = false;
        } else if (c >= 0x80) {
            plain = false;
            if (c < 0x81 || c > 0xFE)
                return false;
            trailDue = true;
        }
    }
    return !trailDue && plain;
}

// The text the converters work on: at most inLength bytes, ending early at a terminator.
size_t InputLength(const char* in, int32_t inLength) {
    // strnlen stops at the first zero byte, so an inLength of 10 over "ab\0..." reads 2 bytes.
    return strnlen(in, static_cast<size_t>(inLength));
}

int32_t CopyUnchanged(char* out, int32_t outSize, const char* in, size_t length) {
    // The text fits only when one byte is left for the terminator. With a length of 5, an outSize
    // of 6 writes 5 bytes plus '\0' and returns 5, while an outSize of 5 writes 4 bytes and
    // returns 4.
    if (static_cast<size_t>(outSize) > length) {
        std::memcpy(out, in, length);
        out[length] = '\0';
        return static_cast<int32_t>(length);
    }
    // Too long for out: the first outSize - 1 bytes, and out's last byte stays as it was.
    std::memcpy(out, in, static_cast<size_t>(outSize) - 1);
    return outSize - 1;
}

int32_t Convert(const char* to, const char* from, char* out, int32_t outSize, const char* in,
                size_t length) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;
    char* inPtr = const_cast<char*>(in); // iconv's signature; the input is only read
    size_t inLeft = length;
    char* outPtr = out;
    size_t outLeft = static_cast<size_t>(outSize);
    // The whole input goes through in one call with the full output buffer. If the output runs
    // short, iconv reports an error, so the conversion fails rather than being cut.
    bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
    // Ends any shift state; the two encodings here have none, but a failure still counts.
    ok = ok && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok)
        return -1;
    // This is the number of bytes iconv wrote. No terminator is added.
    return outSize - static_cast<int32_t>(outLeft);
}

using PlainTest = bool (*)(Bytes, size_t);

int32_t Transcode(const char* to, const char* from, PlainTest copiesUnchanged, char* out,
                  int32_t outSize, const char* in, int32_t inLength) {
    // These checks come before the size checks, so empty input returns 0 even when outSize is
    // negative.
    if (out == nullptr || in == nullptr || inLength == 0 || in[0] == '\0')
        return 0;
    if (outSize <= 0 || inLength < 0)
        return -1;
    const size_t length = InputLength(in, inLength);
    if (copiesUnchanged(reinterpret_cast<Bytes>(in), length))
        return CopyUnchanged(out, outSize, in, length);
    return Convert(to, from, out, outSize, in, length);
}

} // namespace

extern "C" {

bool libCharacterTranscoding_IsUTF8(const char* text) noexcept {
    // A NULL text counts as passing, the same as an empty one.
    return text == nullptr || PassesUtf8Test(reinterpret_cast<Bytes>(text), std::strlen(text));
}

bool libCharacterTranscoding_IsGBK(const char* text) noexcept {
    return text == nullptr || PassesGbkTest(reinterpret_cast<Bytes>(text), std::strlen(text));
}

int32_t libCharacterTranscoding_UTF8ToGB2312(char* out, int32_t outSize, const char* in,
                                             int32_t inLength) noexcept {
    return Transcode("gb2312", "utf-8", PassesGbkTest, out, outSize, in, inLength);
}

int32_t libCharacterTranscoding_GB2312ToUTF8(char* out, int32_t outSize, const char* in,
                                             int32_t inLength) noexcept {
    return Transcode("utf-8", "gb2312", PassesUtf8Test, out, outSize, in, inLength);
}

} // extern "C"
