// Parameter sets (H.264 SPS/PPS, H.265 VPS/SPS/PPS) of Annex-B access units. Encoders often put
// them only in the first access unit; when sending restarts at a later key frame (frames before
// "connected" are dropped) the receiver cannot decode without them, so the last ones seen are
// kept and put in front of a key frame that lacks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velanti::rtc {

class ParameterSets {
public:
    explicit ParameterSets(bool h265) : h265_(h265) {}

    // Remembers the parameter sets found in an access unit.
    void Learn(const uint8_t* data, size_t size);
    // True when the access unit carries its own sequence parameter set.
    bool CarriesSequenceSet(const uint8_t* data, size_t size) const;
    // The remembered parameter sets in decoding order, each with a start code.
    std::vector<uint8_t> Prefix() const;

private:
    int NalType(uint8_t header) const { return h265_ ? (header >> 1) & 0x3f : header & 0x1f; }
    bool IsParameterSet(int type) const;

    bool h265_;
    // Slot = NAL type minus the first parameter-set type; slot order is decoding order
    // (VPS, SPS, PPS / SPS, PPS).
    int Slot(int type) const { return h265_ ? type - 32 : type - 7; }
    std::array<std::vector<uint8_t>, 3> sets_;
};

// Calls f(offset, size) for each NAL unit payload (after its start code).
template <typename F> void ForEachNal(const uint8_t* data, size_t size, F&& f) {
    size_t i = 0, start = 0;
    bool inNal = false;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (inNal) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) // trailing zero of a 4-byte start code
                    --end;
                f(start, end - start);
            }
            i += 3;
            start = i;
            inNal = true;
        } else {
            ++i;
        }
    }
    if (inNal && start < size)
        f(start, size - start);
}

} // namespace velanti::rtc
