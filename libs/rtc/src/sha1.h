// SHA-1 (FIPS 180-4 §6.1), used by the SDK for the WebSocket accept key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velanti::rtc {

void Sha1(const uint8_t* data, size_t length, uint8_t digest[20]);

} // namespace velanti::rtc
