// Texts that peers choose (messages, peer names), made safe to show in the window's log.
#pragma once

#include <QByteArray>

namespace velanti::app {

// `bytes` as one line of the log shows them, with the same escapes as the device program's
// terminal output: well-formed printable UTF-8 unchanged; "\n", "\r", "\t" for those controls and
// "\\" for the backslash itself; "\xHH" for the other C0 controls (NUL among them), for DEL and for
// every byte outside a well-formed UTF-8 sequence; "\u00HH" for the C1 controls U+0080..U+009F.
// A peer's text can thus neither start a log line of its own nor cut one short.
QByteArray EscapedPeerText(const char* bytes, int size);

} // namespace velanti::app
