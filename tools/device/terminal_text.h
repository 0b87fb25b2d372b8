// Text from peers made safe for the operator's terminal.
#pragma once

#include <string>
#include <string_view>

namespace velanti::device {

// `text` as it may be printed on a terminal: printable UTF-8 unchanged; the control characters a
// terminal would act on shown as escapes instead ("\n", "\r", "\t", "\\" for the backslash itself,
// "\xHH" for the other C0 controls and DEL, "\u00HH" for the C1 controls U+0080..U+009F); every
// byte that is not part of a well-formed UTF-8 sequence shown as "\xHH".
std::string EscapeForTerminal(std::string_view text);

} // namespace velanti::device
