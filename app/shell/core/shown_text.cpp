/*
 * Rewrites peer-chosen bytes for the log by walking them one UTF-8 sequence at a time.
 * WellFormedLength measures the sequence at the current position, and EscapedPeerText then copies
 * it, escapes it, or hex-escapes a single byte and resumes at the next one. A broken sequence
 * therefore yields one "\xHH" per byte that starts no well-formed sequence.
 */
#include "shown_text.h"

#include <cstdint>
#include <cstdio>

namespace velanti::app {
namespace {

// Bytes in the well-formed UTF-8 sequence that starts at `at`, or 0 when none starts there
// (overlong forms, surrogates and code points above U+10FFFF are not well-formed).
int WellFormedLength(const uint8_t* text, int size, int at) {
    const uint8_t lead = text[at];
    // Bounds-checks and range-checks one continuation byte, so a sequence cut off at `size` yields
    // 0 instead of a read past the end.
    auto follows = [&](int offset, uint8_t low, uint8_t high) {
        return at + offset < size && text[at + offset] >= low && text[at + offset] <= high;
    };
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 are excluded because they could only start overlong two-byte forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return follows(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 needs a second byte of at least A0, which rules out overlong forms. ED caps the
        // second byte at 9F, which rules out surrogates, so ED A0 80 gives 0.
        const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
        const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 needs at least 90, which rules out overlong forms, and F4 allows at most 8F, which
        // keeps code points at or below U+10FFFF.
        const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
        return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

void AppendHex(QByteArray& out, const char* format, unsigned value) {
    char escape[8] = {};
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

} // namespace

QByteArray EscapedPeerText(const char* bytes, int size) {
    QByteArray out;
    if (bytes == nullptr || size <= 0) {
        return out;
    }
    const auto* text = reinterpret_cast<const uint8_t*>(bytes);
    // The input size is only a lower bound, because each escape grows the output.
    out.reserve(size);
    for (int at = 0; at < size;) {
        const int length = WellFormedLength(text, size, at);
        const uint8_t lead = text[at];
        if (length == 0) {
            // A byte of 0xFF becomes "\xff". A stray continuation byte that follows it is measured
            // on its own, gives 0 and is escaped too.
            AppendHex(out, "\\x%02x", lead);
            at += 1;
            continue;
        }
        if (length == 1) {
            if (lead == '\n') {
                out += "\\n";
            } else if (lead == '\r') {
                out += "\\r";
            } else if (lead == '\t') {
                out += "\\t";
            } else if (lead == '\\') {
                out += "\\\\";
            } else if (lead < 0x20 || lead == 0x7F) {
                AppendHex(out, "\\x%02x", lead);
            } else {
                out += static_cast<char>(lead);
            }
        } else if (length == 2 && lead == 0xC2 && text[at + 1] <= 0x9F) {
            AppendHex(out, "\\u%04x", text[at + 1]); // a C1 control (0x9B acts as CSI)
        } else {
            // Sequences of two to four bytes are copied unchanged.
            out.append(bytes + at, length);
        }
        at += length;
    }
    return out;
}

} // namespace velanti::app
