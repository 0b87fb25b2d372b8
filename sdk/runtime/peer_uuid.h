// PeerUuid: the 16-byte peer identifier as four 32-bit words, and its 36-character text
// "%08X-%04X-%04X-%04X-%04X%08X".
#pragma once

#include <cstdint>

namespace velanti {

struct PeerUuid {
    uint32_t w[4] = {0, 0, 0, 0};
    bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
    bool operator==(const PeerUuid&) const = default;
};

inline constexpr int kPeerUuidTextLength = 36;

// Text to words. Accepts exactly 36 characters, hexadecimal digits in either case, '-' at
// positions 8, 13, 18 and 23 only. May lower the case of `text` in place (pass a copy).
// Returns 0, or -1 (out unchanged) for any other text.
int ParsePeerUuid(char* text, PeerUuid& out);

// Words to upper-case text; out must hold at least 37 bytes. Returns out.
char* FormatPeerUuid(const PeerUuid& uuid, char* out);

// Copies `text` without leading and trailing spaces into a 64-byte buffer and parses it.
// A trimmed text longer than 63 characters is invalid. Returns 0 or -1.
int ParseTrimmedPeerUuid(const char* text, PeerUuid& out);

} // namespace velanti
