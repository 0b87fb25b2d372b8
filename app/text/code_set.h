// The narrow "system code page" of the program: the code set of the process locale, as
// setlocale(LC_ALL, "") (done by QCoreApplication) selects it. UTF-8 on Linux in practice.
//
// The C/POSIX locale reports plain ASCII; the program's own texts are UTF-8 in its sources, so
// ASCII is treated as UTF-8 (as Qt does for local 8-bit text).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <string>
#include <string_view>

namespace velanti::app {

// The current locale's code set name, e.g. "UTF-8", "GB2312", "ANSI_X3.4-1968".
std::string SystemCodeSet();

// True for UTF-8 and for plain ASCII code sets (see above).
bool IsUtf8CodeSet(std::string_view codeSet);

// True for the Chinese national code sets that contain GB2312: GB2312 (EUC-CN), GBK, GB18030.
bool IsGbCodeSet(std::string_view codeSet);

// Narrow text in `codeSet` to UTF-16. Bytes that do not decode become U+FFFD; nothing is dropped
// silently and nothing fails.
QString DecodeNarrow(QByteArrayView text, std::string_view codeSet);

// UTF-16 to narrow text in `codeSet`. Characters the code set lacks become '?'.
QByteArray EncodeNarrow(QStringView text, std::string_view codeSet);

} // namespace velanti::app
