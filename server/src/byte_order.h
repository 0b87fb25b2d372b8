// Little-endian integers and identities inside byte buffers: the one set of helpers the
// platform's codecs (device records, node messages, Redis set members) read and write with.
#pragma once

#include "peer_uuid.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velanti::platform {

// A PeerUuid on the wire: its four words in order, each little-endian.
inline constexpr std::size_t kUuidSize = 16;

inline std::uint16_t ReadU16(std::span<const std::uint8_t> b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

inline std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t offset) {
    return std::uint32_t{b[offset]} | std::uint32_t{b[offset + 1]} << 8 |
           std::uint32_t{b[offset + 2]} << 16 | std::uint32_t{b[offset + 3]} << 24;
}

inline std::uint64_t ReadU64(std::span<const std::uint8_t> b, std::size_t offset) {
    return std::uint64_t{ReadU32(b, offset)} | std::uint64_t{ReadU32(b, offset + 4)} << 32;
}

inline PeerUuid ReadUuid(std::span<const std::uint8_t> b, std::size_t offset) {
    PeerUuid id;
    for (std::size_t i = 0; i < id.words.size(); ++i)
        id.words[i] = ReadU32(b, offset + 4 * i);
    return id;
}

inline void WriteU16(std::span<std::uint8_t> b, std::size_t offset, std::uint16_t v) {
    b[offset] = static_cast<std::uint8_t>(v);
    b[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void WriteU32(std::span<std::uint8_t> b, std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i)
        b[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void WriteU64(std::span<std::uint8_t> b, std::size_t offset, std::uint64_t v) {
    WriteU32(b, offset, static_cast<std::uint32_t>(v));
    WriteU32(b, offset + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void WriteUuid(std::span<std::uint8_t> b, std::size_t offset, const PeerUuid& id) {
    for (std::size_t i = 0; i < id.words.size(); ++i)
        WriteU32(b, offset + 4 * i, id.words[i]);
}

// The bytes of a text buffer (Redis values and channel payloads are texts of any bytes).
inline std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::span<std::uint8_t> BytesOf(std::string& text) {
    return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

} // namespace velanti::platform
