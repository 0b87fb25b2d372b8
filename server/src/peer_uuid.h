// PeerUuid: the 16-byte identity of a device or caller, and its 36-character text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velanti::platform {

// Held as the four 32-bit words the records carry; the text form groups them as
// "%08X-%04X-%04X-%04X-%04X%08X" (w0, w1 high, w1 low, w2 high, w2 low, w3).
struct PeerUuid {
    std::array<std::uint32_t, 4> words{};

    bool IsZero() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
    friend bool operator==(const PeerUuid&, const PeerUuid&) = default;

    // Upper-case text, 36 characters.
    std::string Text() const;

    // Accepts exactly 36 characters: hexadecimal digits of either case, '-' at 8, 13, 18, 23.
    static std::optional<PeerUuid> Parse(std::string_view text);
};

struct PeerUuidHash {
    std::size_t operator()(const PeerUuid& id) const noexcept {
        std::uint64_t a = (std::uint64_t{id.words[0]} << 32) | id.words[1];
        std::uint64_t b = (std::uint64_t{id.words[2]} << 32) | id.words[3];
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL));
    }
};

} // namespace velanti::platform
