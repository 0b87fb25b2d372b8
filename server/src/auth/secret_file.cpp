/*
 * Reads the whole file in 4 KiB chunks and stops with an error once more than kMaxSecretFile bytes
 * have arrived. It then strips trailing whitespace and refuses whatever is left empty.
 */
#include "auth/secret_file.h"

#include <fstream>
#include <iterator>

namespace velanti::platform {

namespace {
// Far above any secret or PEM key; a larger file is a mistake, not a key.
constexpr std::size_t kMaxSecretFile = 64 * 1024;
} // namespace

std::optional<std::string> ReadSecretFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    // The gcount test keeps the last partial chunk: a short read at end of file fails, yet it
    // still delivers its bytes.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxSecretFile) {
            error = path + ": larger than " + std::to_string(kMaxSecretFile) + " bytes";
            return std::nullopt;
        }
    }
    const auto end = text.find_last_not_of(" \t\r\n");
    text.resize(end == std::string::npos ? 0 : end + 1);
    if (text.empty()) {
        error = path + ": empty";
        return std::nullopt;
    }
    return text;
}

} // namespace velanti::platform
