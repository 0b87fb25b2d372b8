#include "codec_probe.h"

namespace recast {

namespace {

// Calls visit(offset of NAL header) for each NAL unit after a 00 00 01 start code.
template <typename Visit> void ForEachNal(const uint8_t* data, size_t length, Visit visit) {
    for (size_t i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (visit(i + 3))
                return;
            i += 2;
        }
    }
}

} // namespace

int ProbeCodec(const uint8_t* data, size_t length) {
    if (!data)
        return 0;
    int codec = 0;
    ForEachNal(data, length, [&](size_t at) {
        const uint8_t b0 = data[at];
        if (b0 & 0x80)
            return false; // forbidden_zero_bit set in both layouts: not a NAL header
        // H.265 (ITU-T H.265 7.3.1.2): 1 bit forbidden, 6 bits type, 6 bits layer, 3 bits tid+1.
        // VPS 32 and SPS 33 in layer 0 with a non-zero temporal id: bytes 40 01 / 42 01. In H.264
        // these first bytes would be types 0 (unspecified) and 2 (partition A), never sent with
        // parameter sets by encoders in use.
        if (at + 1 < length) {
            const int type265 = (b0 >> 1) & 0x3F;
            const int layer = ((b0 & 1) << 5) | (data[at + 1] >> 3);
            const int tid = data[at + 1] & 7;
            if ((type265 == 32 || type265 == 33) && layer == 0 && tid != 0) {
                codec = 174;
                return true;
            }
        }
        // H.264 (ITU-T H.264 7.3.1): 1 bit forbidden, 2 bits nal_ref_idc, 5 bits type; SPS is 7.
        if ((b0 & 0x1F) == 7 && (b0 & 0x60) != 0) {
            codec = 28;
            return true;
        }
        return false;
    });
    return codec;
}

} // namespace recast
