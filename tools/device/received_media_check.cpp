/*
 * Checks received media without decoding it. H.264 and H.265 access units are cut at Annex-B start
 * codes, and every NAL header must be valid for the named codec. VP8 frames are judged by their
 * frame tag, and Opus packets by the RFC 6716 framing rules. ReceivedMediaCheck::Video and Audio
 * run these checks and add each failure to an atomic counter. Decoded PCM only adds to a running
 * sum of squares and a sample count, which PcmRms turns into a level.
 */
#include "received_media_check.h"

#include <velanti_open.h>

#include <cmath>
#include <vector>

namespace velanti::device {
namespace {

// Offsets of the NAL units of an Annex-B access unit (each just behind its start code); empty
// when the unit does not begin with a start code.
std::vector<size_t> NalUnits(const uint8_t* data, size_t size) {
    std::vector<size_t> units;
    // zeros counts the zero bytes since the last nonzero byte. Two or more zeros followed by 01
    // make a start code, so both 00 00 01 and 00 00 00 01 are accepted.
    size_t zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            ++zeros;
            continue;
        }
        if (data[i] == 1 && zeros >= 2) {
            if (units.empty() && i != zeros)
                return {}; // bytes before the first start code
            // The offset points at the NAL header's first byte. A start code at the very end gives
            // an offset equal to size, which both header checks refuse.
            units.push_back(i + 1);
        } else if (units.empty()) {
            return {};
        }
        zeros = 0;
    }
    return units;
}

// ITU-T H.264 §7.3.1: forbidden_zero_bit 0, nal_unit_type 1..23.
bool IsH264NalHeader(const uint8_t* data, size_t size, size_t at) {
    if (at >= size)
        return false;
    // Example: 0x67 gives type 7 and passes, while 0xE7 has the forbidden bit set and fails.
    const int type = data[at] & 0x1F;
    return (data[at] & 0x80) == 0 && type >= 1 && type <= 23;
}

// ITU-T H.265 §7.3.1.2: forbidden_zero_bit 0, nal_unit_type up to 40 (VCL, parameter sets,
// delimiters, SEI), nuh_layer_id 0, nuh_temporal_id_plus1 at least 1.
bool IsH265NalHeader(const uint8_t* data, size_t size, size_t at) {
    if (at + 1 >= size)
        return false;
    // Type is in bits 1..6 of the first byte, and the layer id spans that byte's last bit and the
    // next byte's top five bits. Example: 40 01 gives type 32, layer 0 and temporal id plus 1 of
    // 1, so it is valid.
    const int type = (data[at] >> 1) & 0x3F;
    const int layer = ((data[at] & 1) << 5) | (data[at + 1] >> 3);
    return (data[at] & 0x80) == 0 && type <= 40 && layer == 0 && (data[at + 1] & 7) != 0;
}

// RFC 6386 §9.1: the 3-byte frame tag; key frames carry the start code 9d 01 2a.
bool IsVp8Frame(const uint8_t* data, size_t size) {
    if (size < 3)
        return false;
    const bool key = (data[0] & 1) == 0;
    const int version = (data[0] >> 1) & 7;
    // The first partition size is the 19 bits above the key, version and show-frame bits.
    const uint32_t firstPartition = (data[0] | (data[1] << 8) | (data[2] << 16)) >> 5;
    const size_t header = key ? 10 : 3;
    // size < header is tested before data[3..5] are read, so a key frame shorter than 10 bytes
    // never reads past the end.
    if (version > 3 || size < header || firstPartition > size - header)
        return false;
    return !key || (data[3] == 0x9D && data[4] == 0x01 && data[5] == 0x2A);
}

// Frame duration of an Opus TOC configuration in units of 0.5 ms (RFC 6716 §3.1, Table 2).
int OpusFrameHalfMs(int config) {
    static const int kSilk[] = {20, 40, 80, 120};
    static const int kHybrid[] = {20, 40};
    static const int kCelt[] = {5, 10, 20, 40};
    // config is the top five bits of the TOC byte, 0..31. Example: config 3 gives 120 half-ms (60
    // ms), and config 16 gives 5 (2.5 ms).
    if (config < 12)
        return kSilk[config % 4];
    if (config < 16)
        return kHybrid[config % 2];
    return kCelt[config % 4];
}

// One frame length of RFC 6716 §3.2.1 at data[at]; false when it does not fit.
bool ReadFrameLength(const uint8_t* data, size_t size, size_t& at, size_t& length) {
    if (at >= size)
        return false;
    if (data[at] < 252) {
        length = data[at++];
        return true;
    }
    if (at + 1 >= size)
        return false;
    // Example: bytes 252 01 give 252 + 4 = 256. The largest pair, 255 255, gives 1275, the same as
    // kMaxOpusFrame.
    length = data[at] + 4u * data[at + 1];
    at += 2;
    return true;
}

constexpr size_t kMaxOpusFrame = 1275;

} // namespace

bool LooksLikeVideo(int codec, const uint8_t* data, size_t size) {
    if (data == nullptr || size == 0)
        return false;
    if (codec == VELANTI_CODEC_VP8)
        return IsVp8Frame(data, size);
    if (codec != VELANTI_CODEC_H264 && codec != VELANTI_CODEC_H265)
        return false;
    const std::vector<size_t> units = NalUnits(data, size);
    if (units.empty())
        return false;
    for (size_t at : units) {
        const bool valid = codec == VELANTI_CODEC_H264 ? IsH264NalHeader(data, size, at)
                                                       : IsH265NalHeader(data, size, at);
        if (!valid)
            return false;
    }
    return true;
}

bool IsWellFormedOpusPacket(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 1) // R1
        return false;
    const size_t rest = size - 1;
    // The low two TOC bits pick the frame count code.
    switch (data[0] & 3) {
    case 0: // R2
        return rest <= kMaxOpusFrame;
    case 1: // R3
        // Two frames of equal size, so 7 bytes after the TOC are refused.
        return rest % 2 == 0 && rest / 2 <= kMaxOpusFrame;
    case 2: { // R4
        size_t at = 1;
        size_t first = 0;
        if (!ReadFrameLength(data, size, at, first))
            return false;
        // The second frame takes what follows the first. The checks keep the first frame inside
        // the packet and both frames within 1275 bytes.
        return first <= size - at && size - at - first <= kMaxOpusFrame && first <= kMaxOpusFrame;
    }
    default: { // R5 to R7
        if (size < 2)
            return false;
        const bool vbr = (data[1] & 0x80) != 0;
        bool padded = (data[1] & 0x40) != 0;
        const size_t frames = data[1] & 0x3F;
        // At most 120 ms per packet: config 3 (120 half-ms) allows 2 frames, and 3 frames would
        // make 360.
        if (frames == 0 || frames * OpusFrameHalfMs(data[0] >> 3) > 240)
            return false;
        size_t at = 2;
        size_t padding = 0;
        while (padded) {
            if (at >= size)
                return false;
            const uint8_t chunk = data[at++];
            // Each 255 adds 254 bytes and continues to the next byte. Example: 255 10 gives 264
            // bytes of padding, taken from the packet's end.
            padding += chunk == 255 ? 254 : chunk;
            padded = chunk == 255;
        }
        if (at + padding > size)
            return false;
        size_t available = size - at - padding;
        // Constant bitrate splits the remaining bytes evenly, so 10 bytes across 3 frames are
        // refused.
        if (!vbr)
            return available % frames == 0 && available / frames <= kMaxOpusFrame;
        for (size_t i = 0; i + 1 < frames; ++i) {
            const size_t before = at;
            size_t length = 0;
            // The scan reads frames - 1 lengths, each bounded by size - padding so it never reads
            // into the padding. Both the length bytes and the frame come out of available, and the
            // last frame takes what is left.
            if (!ReadFrameLength(data, size - padding, at, length))
                return false;
            if (at - before > available)
                return false;
            available -= at - before;
            if (length > available || length > kMaxOpusFrame)
                return false;
            available -= length;
        }
        return available <= kMaxOpusFrame;
    }
    }
}

void ReceivedMediaCheck::Video(int codec, const uint8_t* data, int size) {
    if (size < 0 || !LooksLikeVideo(codec, data, static_cast<size_t>(size)))
        ++videoMismatched_;
}

void ReceivedMediaCheck::Audio(uint32_t info, const uint8_t* data, int size) {
    if (info == DECODED_PCM_MARKER) {
        int64_t squares = 0;
        // Samples are little-endian 16-bit, and an odd final byte is ignored.
        const size_t samples = data != nullptr && size > 0 ? static_cast<size_t>(size) / 2 : 0;
        for (size_t i = 0; i < samples; ++i) {
            const auto sample = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            squares += int64_t(sample) * sample;
        }
        // Each call adds its totals once, not once per sample.
        pcmSquares_ += squares;
        pcmSamples_ += static_cast<int64_t>(samples);
    } else if (info == VELANTI_CODEC_OPUS &&
               (size < 0 || !IsWellFormedOpusPacket(data, static_cast<size_t>(size)))) {
        // Encoded audio other than Opus is never counted as mismatched.
        ++audioMismatched_;
    }
}

int64_t ReceivedMediaCheck::PcmRms() const {
    const int64_t samples = pcmSamples_;
    if (samples == 0)
        return 0;
    // Example: samples 3 and -4 give squares of 25 and a mean of 12.5, whose root of about 3.54
    // rounds to 4.
    return std::llround(std::sqrt(static_cast<double>(pcmSquares_) / static_cast<double>(samples)));
}

} // namespace velanti::device
