// Peers' texts on velanti-device's progress lines: nothing a peer sends may act on the operator's
// terminal, and readable text stays as it was.
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velanti::device::testing {
namespace {

// One row of the table: a label, the bytes a peer sends, and the exact text the terminal should
// get for them.
struct Case {
    // Streamed into the failure message, so a failing row can be told apart inside the loop.
    const char* what;
    // A std::string and not a C string, so a row can carry a NUL byte.
    std::string text;
    std::string shown;
};

TEST(TerminalText, ControlsAndBrokenUtf8AreShownAsEscapes) {
    using namespace std::string_literals;
    // The "s" literal keeps the NUL in "a\0b", because a plain char pointer would end the string
    // there. Adjacent literals such as "\xc2\x9b" "31m" are split because a \x escape takes every
    // hex digit that follows it. "\x9b31" would be one escape, not a byte and then "31".
    const Case cases[] = {
        {"plain text", "hello from the device", "hello from the device"},
        {"empty", "", ""},
        {"multi-byte UTF-8", "caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80"},
        {"line breaks and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"NUL inside", "a\0b"s, "a\\x00b"},
        {"DEL", "x\x7f", "x\\x7f"},
        {"backslash stays unambiguous", "\\x1b", "\\\\x1b"},
        {"C1 controls",
         "\xc2\x9b"
         "31m\xc2\x80\xc2\x9f",
         "\\u009b31m\\u0080\\u009f"},
        {"first character past the C1 block", "\xc2\xa0", "\xc2\xa0"},
        {"lone continuation byte", "a\x80z", "a\\x80z"},
        {"overlong ESC", "\xc1\x9b", "\\xc1\\x9b"},
        {"overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"sequence cut by the end", "ok\xe4\xbd", "ok\\xe4\\xbd"},
        {"sequence cut by ASCII",
         "\xe4\xbd"
         "a",
         "\\xe4\\xbda"},
        {"bytes never in UTF-8", "\xfe\xff", "\\xfe\\xff"},
    };
    // EXPECT_EQ rather than ASSERT_EQ, so one failing row does not hide the rows after it.
    for (const Case& entry : cases)
        EXPECT_EQ(EscapeForTerminal(entry.text), entry.shown) << entry.what;
}

} // namespace
} // namespace velanti::device::testing
