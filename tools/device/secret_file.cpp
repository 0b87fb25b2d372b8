/*
 * Reads a secret from a file, in binary, in 4096-byte chunks until end of file or until the
 * content passes limit + 4096 bytes. It strips trailing blanks and refuses a file that cannot be
 * opened or read, is empty after trimming, or is still longer than limit. Error texts carry the
 * path, `what`, the limit or the system reason, never the content.
 */
#include "secret_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velanti::device {
namespace {

// Only these four characters are trimmed, so other whitespace such as form feed stays part of the
// secret.
bool IsTrailingBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::optional<std::string> ReadSecretFile(const std::string& path, const char* what, size_t limit,
                                          std::string& error) {
    // The deleter closes the file on every return path.
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                                  std::fclose);
    if (!file) {
        error =
            std::string("cannot read the ") + what + " file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A little more than the limit, so trailing blanks after a secret of full length still fit
    // and anything far larger is refused without reading it all.
    std::string content;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        content.append(chunk, got);
        // Once past limit + 4096 bytes reading stops, and the rest of the file is never read.
        if (content.size() > limit + sizeof chunk)
            break;
    }
    // ferror tells a failed read apart from a plain end of file, which also ends the loop.
    if (std::ferror(file.get())) {
        error = std::string("cannot read the ") + what + " file " + path;
        return std::nullopt;
    }
    // Only the end is trimmed: " abc \r\n" becomes " abc", with its leading blank kept.
    while (!content.empty() && IsTrailingBlank(content.back()))
        content.pop_back();
    if (content.empty()) {
        error = std::string("the ") + what + " file " + path + " is empty";
        return std::nullopt;
    }
    if (content.size() > limit) {
        error = std::string("the ") + what + " in " + path + " is longer than " +
                std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    return content;
}

} // namespace velanti::device
