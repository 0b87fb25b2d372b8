/*
 * Converts between the 36-character text of a peer identifier and its four 32-bit words. Parsing
 * lowers and checks each character in place, then packs the hex groups. Formatting prints the
 * groups in upper case. The trimmed variant strips outer spaces into a local buffer, so the
 * caller's text is never changed.
 */
#include "peer_uuid.h"

#include "diagnostics.h"

#include <cctype>
#include <cstring>

namespace velanti {
namespace {

bool IsDashPosition(int i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// Only lower-case digits reach here, because ParsePeerUuid lowers and checks every character
// first.
uint32_t HexValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0');
    return static_cast<uint32_t>(c - 'a' + 10);
}

// Reads `count` hexadecimal digits starting at text[start] (already lower case).
uint32_t ReadHex(const char* text, int start, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 4) | HexValue(text[start + i]);
    return value;
}

} // namespace

int ParsePeerUuid(char* text, PeerUuid& out) {
    if (text == nullptr || std::strlen(text) != kPeerUuidTextLength)
        return -1;
    for (int i = 0; i < kPeerUuidTextLength; ++i) {
        // Each character is lowered before it is checked, so a text rejected at position i already
        // has positions 0 to i lowered.
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        text[i] = c;
        if (IsDashPosition(i) ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return -1;
    }
    // Groups: 0-7, 9-12, 14-17, 19-22, 24-35.
    out.w[0] = ReadHex(text, 0, 8);
    // Example: "00000001-0002-0003-0004-000500000006" gives w[0]=1, w[1]=0x00020003,
    // w[2]=0x00040005 and w[3]=6. The first four digits of the last group go to w[2].
    out.w[1] = (ReadHex(text, 9, 4) << 16) | ReadHex(text, 14, 4);
    out.w[2] = (ReadHex(text, 19, 4) << 16) | ReadHex(text, 24, 4);
    out.w[3] = ReadHex(text, 28, 8);
    return 0;
}

char* FormatPeerUuid(const PeerUuid& uuid, char* out) {
    FormatUnbounded(out, "%08X-%04X-%04X-%04X-%04X%08X", uuid.w[0], uuid.w[1] >> 16,
                    uuid.w[1] & 0xFFFF, uuid.w[2] >> 16, uuid.w[2] & 0xFFFF, uuid.w[3]);
    return out;
}

int ParseTrimmedPeerUuid(const char* text, PeerUuid& out) {
    if (text == nullptr)
        return -1;
    while (*text == ' ')
        ++text;
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    // The copy is writable, so lowering stays local. Spaces inside the text still fail the check.
    char trimmed[64] = {};
    if (length > sizeof trimmed - 1)
        return -1;
    std::memcpy(trimmed, text, length);
    return ParsePeerUuid(trimmed, out);
}

} // namespace velanti
