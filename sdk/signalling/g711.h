// G.711 expansion (ITU-T G.711): 8-bit µ-law / A-law codes to 16-bit linear PCM.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velanti {

int16_t ExpandMuLaw(uint8_t code);
int16_t ExpandALaw(uint8_t code);

// Expands `count` codes into little-endian 16-bit samples (2 × count bytes at out).
void ExpandG711(bool aLaw, const uint8_t* codes, size_t count, uint8_t* out);

} // namespace velanti
