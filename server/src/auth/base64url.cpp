/*
 * Decodes unpadded base64url by shifting each character's six bits into an accumulator and
 * emitting a byte whenever eight or more bits are held. The leftover bits of a short final group
 * are dropped.
 */
#include "auth/base64url.h"

#include <cstdint>

namespace velanti::platform {

namespace {

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

} // namespace

std::optional<std::string> DecodeBase64Url(std::string_view text) {
    // Four characters carry three bytes; a last group of one character carries none.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        const int v = Sextet(c);
        if (v < 0)
            return std::nullopt;
        // Only the low held+8 bits are ever read, so the high bits that shift out of the 32-bit
        // accumulator do not matter.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        // Example: "QQ" holds 12 bits; the first eight, 0x41, become 'A', and four are left over.
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

} // namespace velanti::platform
