// Base64 (RFC 4648 §4, standard alphabet with padding).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velanti::rtc {

constexpr size_t Base64Length(size_t inputLength) {
    return (inputLength + 2) / 3 * 4;
}

// Writes Base64Length(length) characters and a NUL; false when capacity is too small.
bool Base64Encode(const uint8_t* input, size_t length, char* out, size_t capacity);

} // namespace velanti::rtc
