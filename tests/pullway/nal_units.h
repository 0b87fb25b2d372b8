// Reads NAL unit headers out of the first bytes of an Annex-B access unit.
#pragma once

#include <cstdint>
#include <vector>

namespace pullway::testing {

// Offsets of the bytes that follow each 00 00 01 start code.
inline std::vector<size_t> NalOffsets(const std::vector<uint8_t>& data) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            offsets.push_back(i + 3);
    return offsets;
}

// The H.264 sequence parameter set's profile_idc and constraint flags byte, or {-1, -1}.
inline std::pair<int, int> H264Profile(const std::vector<uint8_t>& data) {
    for (size_t at : NalOffsets(data))
        if ((data[at] & 0x1F) == 7 && at + 2 < data.size())
            return {data[at + 1], data[at + 2]};
    return {-1, -1};
}

inline bool HasH265ParameterSets(const std::vector<uint8_t>& data) {
    for (size_t at : NalOffsets(data))
        if (((data[at] >> 1) & 0x3F) == 32) // VPS
            return true;
    return false;
}

} // namespace pullway::testing
