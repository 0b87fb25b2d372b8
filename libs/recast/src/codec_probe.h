// Finds the codec of an Annex-B access unit from its parameter-set NAL units.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recast {

// Returns 28 (H.264) when the unit holds an H.264 SPS, 174 (H.265) when it holds an H.265 VPS or
// SPS, and 0 when it holds neither (slices alone are ambiguous between the two NAL header layouts).
int ProbeCodec(const uint8_t* data, size_t length);

} // namespace recast
