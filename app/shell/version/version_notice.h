// The new-version notice, composed from the version server's document.
//
// The document is a JSON object; its top-level members are looked at in document order:
//   "version"  a newer version text (sorting after the local one, byte by byte) adds
//              "请下载使用最新版本.\n\n最新版本: <version>\n"; anything else, including a value
//              that is not a string, ends the walk there.
//   "url"      adds "下载地址: <url>\n" (a value that is not a string adds nothing).
//   "items"    adds "\n更新日志: \n" and one line per string element, each converted from UTF-8
//              to the system code page and cut to 1023 bytes (elements that are not strings are
//              left out; a value that is not an array adds nothing).
// Other members are ignored. The notice is narrow text in the system code page, cut at 2047
// bytes.
#pragma once

#include <string>

namespace velanti::app {

// Composes the notice for `body` (the reply, zero-terminated; leading bytes 1..32 are skipped)
// against `localVersion` into `notice` (cleared first; may be NULL). Returns true when the
// document names a newer version, that is, when the notice is to be shown. A body that is not
// JSON, NULL arguments and a document without a newer "version" give false.
bool ComposeVersionNotice(const char* body, const char* localVersion, std::string* notice);

} // namespace velanti::app
