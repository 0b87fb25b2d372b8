// Moving text between the controls (UTF-16) and the narrow texts the program keeps in the system
// code page (see code_set.h), with the size limits the window applies.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <string>
#include <string_view>

namespace velanti::app {

// The zero-terminated narrow `text` as UTF-16, or an empty text when it needs more than
// `maxUnits` UTF-16 units with its terminator (the window uses 32768 for log lines, 128 for the
// status and the title, 512 for edit boxes). A NULL text gives an empty one.
QString WideFromNarrow(const char* text, int maxUnits);

// `text` in the system code page; characters it lacks become '?'.
QByteArray NarrowFromWide(QStringView text);

// A UTF-8 text (for example a line of the version document) in the system code page, cut so that
// it fits a buffer of `bufferSize` bytes with its terminator. Unchanged on UTF-8 systems (cut at a
// character boundary); through libCharacterTranscoding_UTF8ToGB2312 where the code set is
// GB2312/GBK/GB18030, in which case a text that does not convert completely keeps what converted
// before the problem.
std::string ToSystemCodePage(std::string_view utf8, size_t bufferSize = 1024);

// As ToSystemCodePage, for a named code set.
std::string ToCodePage(std::string_view utf8, std::string_view codeSet, size_t bufferSize);

// The longest prefix of `utf8` of at most `maxBytes` bytes that does not split a character.
std::string_view CutUtf8(std::string_view utf8, size_t maxBytes);

} // namespace velanti::app
