// Little- and big-endian loads and stores at explicit offsets. Every byte layout of the SDK
// (signalling records, frame headers, core-library records) is built and read through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velanti {

inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t LoadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LoadLe64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}
inline void StoreBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void StoreBe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
inline uint16_t LoadBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void StorePointer(uint8_t* p, const void* ptr) {
    StoreLe64(p, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr)));
}
inline void* LoadPointer(const uint8_t* p) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(LoadLe64(p)));
}

// Copies a NUL-terminated text into a fixed field of `size` bytes, cutting it to size - 1
// characters; the rest of the field is zero.
inline void StoreText(uint8_t* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text == nullptr || size == 0)
        return;
    size_t n = strnlen(text, size - 1);
    std::memcpy(field, text, n);
}

} // namespace velanti
