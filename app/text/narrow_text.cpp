#include "narrow_text.h"

#include "character_transcoding.h"
#include "code_set.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velanti::app {

QString WideFromNarrow(const char* text, int maxUnits) {
    if (text == nullptr || maxUnits <= 0)
        return {};
    QString wide = DecodeNarrow(QByteArrayView(text, static_cast<qsizetype>(std::strlen(text))),
                                SystemCodeSet());
    if (wide.size() + 1 > maxUnits)
        return {};
    return wide;
}

QByteArray NarrowFromWide(QStringView text) {
    return EncodeNarrow(text, SystemCodeSet());
}

std::string_view CutUtf8(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes)
        return utf8;
    size_t end = maxBytes;
    // Step back over continuation bytes to the lead byte of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.substr(0, end);
}

std::string ToCodePage(std::string_view utf8, std::string_view codeSet, size_t bufferSize) {
    if (bufferSize == 0)
        return {};
    // The text ends at its first terminator, as a zero-terminated text would.
    utf8 = utf8.substr(0, utf8.find('\0'));
    const std::string in(utf8.substr(0, 0x7FFFFFFF));
    // Plain 7-bit text reads the same in every code set the program meets.
    if (!IsGbCodeSet(codeSet) || libCharacterTranscoding_IsGBK(in.c_str()))
        return std::string(CutUtf8(utf8, bufferSize - 1));
    // A zero-filled buffer with one byte kept back, so a conversion that fills every byte it
    // was offered still ends with a terminator.
    bufferSize = std::min<size_t>(bufferSize, 0x7FFFFFFF);
    std::vector<char> out(bufferSize, '\0');
    libCharacterTranscoding_UTF8ToGB2312(out.data(), static_cast<int32_t>(bufferSize - 1),
                                         in.c_str(), static_cast<int32_t>(in.size()));
    return std::string(out.data(), strnlen(out.data(), bufferSize - 1));
}

std::string ToSystemCodePage(std::string_view utf8, size_t bufferSize) {
    return ToCodePage(utf8, SystemCodeSet(), bufferSize);
}

} // namespace velanti::app
