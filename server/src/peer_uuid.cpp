/*
 * Converts a PeerUuid between its four 32-bit words and the 36-character hyphenated text: Text
 * prints upper case, and Parse accepts either case but returns nullopt for any other length, a
 * misplaced dash or a non-hex character.
 */
#include "peer_uuid.h"

#include "hex_digit.h"

#include <cstdio>

namespace velanti::platform {

std::string PeerUuid::Text() const {
    char buf[40];
    // w1 and w2 are each split into a high and a low 16-bit half, so w2's low half and all of w3
    // form the last group of twelve digits.
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%04X%08X", words[0], words[1] >> 16,
                  words[1] & 0xFFFFu, words[2] >> 16, words[2] & 0xFFFFu, words[3]);
    return buf;
}

std::optional<PeerUuid> PeerUuid::Parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    // The 32 digits in order fill w0..w3 from the most significant nibble down.
    PeerUuid id;
    int digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dashPosition = i == 8 || i == 13 || i == 18 || i == 23;
        if (dashPosition) {
            if (text[i] != '-')
                return std::nullopt;
            continue;
        }
        const int v = HexDigitValue(text[i]);
        if (v < 0)
            return std::nullopt;
        // digit / 8 picks the word, so digits 0 to 7 fill w0 and 8 to 15 fill w1; each new digit
        // shifts the earlier ones up four bits, so the first digit ends up on top.
        auto& w = id.words[static_cast<std::size_t>(digit / 8)];
        w = (w << 4) | static_cast<std::uint32_t>(v);
        ++digit;
    }
    return id;
}

} // namespace velanti::platform
