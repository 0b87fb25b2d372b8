#include "terminal_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace velanti::device {
namespace {

// Length of the well-formed UTF-8 sequence at text[at], or 0 when the byte there does not start
// one. The ranges are those of the Unicode standard's table of well-formed byte sequences: no
// overlong forms, no surrogates, nothing above U+10FFFF.
size_t SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    const auto continuation = [&](size_t i, uint8_t low = 0x80, uint8_t high = 0xBF) {
        return at + i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const uint8_t lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
        const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

void AppendEscape(std::string& out, const char* format, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

} // namespace

std::string EscapeForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = SequenceLength(text, at);
        const auto lead = static_cast<uint8_t>(text[at]);
        if (length == 0) {
            AppendEscape(out, "\\x%02x", lead);
            ++at;
            continue;
        }
        if (length == 1) {
            switch (lead) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (lead < 0x20 || lead == 0x7F)
                    AppendEscape(out, "\\x%02x", lead);
                else
                    out += static_cast<char>(lead);
            }
        } else if (length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[at + 1]) <= 0x9F) {
            // U+0080..U+009F: terminals that take 8-bit controls read U+009B as a CSI.
            AppendEscape(out, "\\u%04x", static_cast<uint8_t>(text[at + 1]));
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

} // namespace velanti::device
