// Little-endian field access for the byte records of the operation table. Records are read and
// written at explicit offsets through memcpy so alignment and struct padding never matter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velanti::rtc {

inline uint32_t ReadU32(const uint8_t* record, size_t offset) {
    uint8_t b[4];
    std::memcpy(b, record + offset, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline int32_t ReadI32(const uint8_t* record, size_t offset) {
    return static_cast<int32_t>(ReadU32(record, offset));
}

inline uint64_t ReadU64(const uint8_t* record, size_t offset) {
    return uint64_t(ReadU32(record, offset)) | uint64_t(ReadU32(record, offset + 4)) << 32;
}

inline void WriteU32(uint8_t* record, size_t offset, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                          uint8_t(value >> 24)};
    std::memcpy(record + offset, b, 4);
}

inline void WriteU64(uint8_t* record, size_t offset, uint64_t value) {
    WriteU32(record, offset, uint32_t(value));
    WriteU32(record, offset + 4, uint32_t(value >> 32));
}

inline const void* ReadPointer(const uint8_t* record, size_t offset) {
    const void* p = nullptr;
    std::memcpy(&p, record + offset, sizeof p);
    return p;
}

inline void WritePointer(uint8_t* record, size_t offset, const void* p) {
    std::memcpy(record + offset, &p, sizeof p);
}

// A NUL-terminated text field of fixed size; false when the field has no terminating NUL.
inline bool ReadTextField(const uint8_t* record, size_t offset, size_t size, const char** text) {
    const void* nul = std::memchr(record + offset, 0, size);
    if (!nul)
        return false;
    *text = reinterpret_cast<const char*>(record + offset);
    return true;
}

} // namespace velanti::rtc
