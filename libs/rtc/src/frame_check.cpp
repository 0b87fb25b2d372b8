#include "frame_check.h"

#include "parameter_sets.h"

#include <velanti/core_rtc.h>

namespace velanti::rtc {

namespace {

bool StartsWithStartCode(const uint8_t* data, size_t size) {
    size_t zeros = 0;
    while (zeros < size && data[zeros] == 0)
        ++zeros;
    return zeros >= 2 && zeros < size && data[zeros] == 1;
}

// ITU-T H.264 §7.3.1: forbidden_zero_bit 0 and a type that may occur in a stream (not 0 and
// not 24..31, which only RTP payload formats use).
bool IsH264Nal(const uint8_t* nal, size_t length) {
    const int type = length >= 1 ? nal[0] & 0x1F : 0;
    return length >= 1 && (nal[0] & 0x80) == 0 && type != 0 && type < 24;
}

// A coded slice (non-IDR, IDR, or extension). Every H.264 access unit has one; the first byte
// of a single-layer H.265 unit never reads as one, while it often passes as another H.264 type.
bool IsH264Slice(const uint8_t* nal, size_t length) {
    const int type = length >= 1 ? nal[0] & 0x1F : 0;
    return type == 1 || type == 5 || type == 20;
}

// ITU-T H.265 §7.3.1.2: forbidden_zero_bit 0, nal_unit_type 0..47 (48 and above are unspecified,
// used by RTP payloads, never in a stream), nuh_layer_id 0 (one layer), temporal id plus 1 >= 1.
bool IsH265Nal(const uint8_t* nal, size_t length) {
    if (length < 2 || (nal[0] & 0x80) != 0)
        return false;
    const int type = (nal[0] >> 1) & 0x3F;
    const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
    return type <= 47 && layer == 0 && (nal[1] & 7) != 0;
}

// RFC 6386 §9.1: version at most 3, the first partition inside the frame, and the start code
// 9d 01 2a in key frames.
bool IsVp8Frame(const uint8_t* data, size_t size) {
    if (size < 3)
        return false;
    const bool key = (data[0] & 1) == 0;
    const uint32_t firstPartition = (data[0] | (data[1] << 8) | (data[2] << 16)) >> 5;
    const size_t header = key ? 10 : 3;
    if (((data[0] >> 1) & 7) > 3 || size < header || firstPartition > size - header)
        return false;
    return !key || (data[3] == 0x9D && data[4] == 0x01 && data[5] == 0x2A);
}

} // namespace

bool FrameFitsCodec(int codec, const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0)
        return false;
    if (codec == RTC_CODEC_VP8)
        return IsVp8Frame(data, size);
    if (codec != RTC_CODEC_H264 && codec != RTC_CODEC_H265)
        return true;
    if (!StartsWithStartCode(data, size))
        return false;
    const bool h264 = codec == RTC_CODEC_H264;
    bool fits = true;
    bool slice = !h264;
    ForEachNal(data, size, [&](size_t offset, size_t length) {
        fits = fits && (h264 ? IsH264Nal(data + offset, length) : IsH265Nal(data + offset, length));
        slice = slice || IsH264Slice(data + offset, length);
    });
    return fits && slice;
}

} // namespace velanti::rtc
