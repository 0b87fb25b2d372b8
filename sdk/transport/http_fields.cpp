/*
 * Reads pieces of an HTTP/1.1 head: the status code of the start line, a header field's value and
 * a bearer token. Every result is a view into the caller's text, valid only while that text lives.
 * Case is folded for ASCII letters only, and only spaces and tabs are trimmed.
 */
#include "http_fields.h"

namespace velanti {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

char Lower(char c) {
    // Other bytes, non-ASCII ones included, must match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

std::string_view TrimWhitespace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

int AnswerStatusCode(std::string_view head) {
    // RFC 9112 §4: status-line = HTTP-version SP status-code SP [ reason-phrase ]
    constexpr std::string_view kVersion = "HTTP/1.1 ";
    // The extra 4 makes sure the three digits and the space after them are there: "HTTP/1.1 200"
    // is 12 bytes, below 13, so it gives -1.
    if (!head.starts_with(kVersion) || head.size() < kVersion.size() + 4)
        return -1;
    const std::string_view code = head.substr(kVersion.size(), 3);
    if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]) ||
        head[kVersion.size() + 3] != ' ')
        return -1;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::optional<std::string_view> FindHeaderField(std::string_view head, std::string_view name) {
    size_t at = head.find(kLineEnd); // the start line is no field
    while (at != std::string_view::npos) {
        const size_t start = at + kLineEnd.size();
        const size_t end = head.find(kLineEnd, start);
        const std::string_view line = head.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.empty())
            return std::nullopt; // the blank line ends the fields
        const size_t colon = line.find(':');
        // RFC 9112 §5.1: no whitespace between the name and the colon.
        if (colon != std::string_view::npos && EqualIgnoringCase(line.substr(0, colon), name))
            return TrimWhitespace(line.substr(colon + 1));
        // When no CRLF follows, the last line runs to the head's end and `at` becomes npos, which
        // ends the loop.
        at = end;
    }
    return std::nullopt;
}

std::optional<std::string_view> BearerToken(std::string_view value) {
    constexpr std::string_view kScheme = "bearer";
    if (value.size() <= kScheme.size() ||
        !EqualIgnoringCase(value.substr(0, kScheme.size()), kScheme))
        return std::nullopt;
    std::string_view rest = value.substr(kScheme.size());
    // `rest` cannot be empty here, because `value` is longer than the scheme. "Bearer\tx" and
    // "Bearerx" both fail, since a space must follow the scheme.
    if (rest.front() != ' ')
        return std::nullopt;
    rest = TrimWhitespace(rest);
    if (rest.empty())
        return std::nullopt;
    // Outer spaces are already trimmed, so any byte left at or below 0x20, or at or above 0x7F,
    // refuses the token. For example, "Bearer a b" gives nothing.
    for (const char c : rest) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return std::nullopt;
    }
    return rest;
}

} // namespace velanti
