#include "g711.h"

#include "runtime/byte_order.h"

namespace velanti {

// ITU-T G.711 §3: µ-law codes are sent inverted; the segment sets the exponent, the bias 0x84
// (132) is removed after expansion.
int16_t ExpandMuLaw(uint8_t code) {
    code = static_cast<uint8_t>(~code);
    const int sign = code & 0x80;
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<int16_t>(sign != 0 ? -magnitude : magnitude);
}

// ITU-T G.711 §2: A-law codes have their even bits inverted (XOR 0x55); sign bit set means
// positive.
int16_t ExpandALaw(uint8_t code) {
    code ^= 0x55;
    const int sign = code & 0x80;
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    int magnitude = (mantissa << 4) + 8;
    if (exponent != 0)
        magnitude = (magnitude + 0x100) << (exponent - 1);
    return static_cast<int16_t>(sign != 0 ? magnitude : -magnitude);
}

void ExpandG711(bool aLaw, const uint8_t* codes, size_t count, uint8_t* out) {
    for (size_t i = 0; i < count; ++i) {
        const int16_t sample = aLaw ? ExpandALaw(codes[i]) : ExpandMuLaw(codes[i]);
        StoreLe16(out + 2 * i, static_cast<uint16_t>(sample));
    }
}

} // namespace velanti
