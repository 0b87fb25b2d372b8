// The checks velanti-device runs on what peers send: well-formed access units and Opus packets
// are told from malformed ones without reading past the bytes given, and decoded PCM gives its
// level.
#include "received_media_check.h"

#include <velanti_open.h>

#include <gtest/gtest.h>

#include <vector>

namespace velanti::device::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// One video payload, the codec it claims, and whether the check should accept it.
struct VideoCase {
    const char* what;
    int codec;
    Bytes data;
    bool wellFormed;
};

TEST(ReceivedMediaCheck, VideoAccessUnitsAreCheckedForTheirCodec) {
    // H.264 and H.265 data must start exactly at a three- or four-byte start code, each NAL header
    // must fit in the bytes given, and the same bytes may pass for one codec and fail for another.
    const std::vector<VideoCase> cases = {
        {"H.264 SPS, PPS and IDR",
         VELANTI_CODEC_H264,
         {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88},
         true},
        {"H.264 without a start code", VELANTI_CODEC_H264, {0x67, 0x42, 0x00}, false},
        {"H.264 with bytes before the start code", VELANTI_CODEC_H264, {9, 0, 0, 1, 0x65}, false},
        {"H.264 forbidden bit set", VELANTI_CODEC_H264, {0, 0, 1, 0xE5, 0x88}, false},
        {"H.264 NAL type 0", VELANTI_CODEC_H264, {0, 0, 1, 0}, false},
        {"H.264 start code at the very end", VELANTI_CODEC_H264, {0, 0, 0, 1}, false},
        {"H.264 data announced as H.265", VELANTI_CODEC_H265, {0, 0, 1, 0x65, 0x88}, false},
        {"H.265 VPS and IDR",
         VELANTI_CODEC_H265,
         {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x26, 0x01},
         true},
        {"H.265 header cut after one byte", VELANTI_CODEC_H265, {0, 0, 1, 0x40}, false},
        {"H.265 layer id not 0", VELANTI_CODEC_H265, {0, 0, 1, 0x40, 0x09}, false},
        {"H.265 temporal id plus 1 of 0", VELANTI_CODEC_H265, {0, 0, 1, 0x40, 0x00}, false},
        {"VP8 key frame",
         VELANTI_CODEC_VP8,
         {0x10, 0, 0, 0x9D, 0x01, 0x2A, 0x80, 2, 0x68, 1},
         true},
        {"VP8 key frame without its start code",
         VELANTI_CODEC_VP8,
         {0x10, 0, 0, 0x9D, 0x01, 0x2B, 0x80, 2, 0x68, 1},
         false},
        {"VP8 key frame cut short", VELANTI_CODEC_VP8, {0x10, 0, 0, 0x9D, 0x01}, false},
        {"VP8 inter frame", VELANTI_CODEC_VP8, {0x11, 0, 0}, true},
        {"VP8 version above 3", VELANTI_CODEC_VP8, {0x19, 0, 0}, false},
        {"VP8 first partition beyond the frame", VELANTI_CODEC_VP8, {0x31, 0, 0}, false},
        {"empty", VELANTI_CODEC_H264, {}, false},
        {"audio codec", VELANTI_CODEC_OPUS, {0, 0, 1, 0x65}, false},
    };
    for (const VideoCase& entry : cases) {
        SCOPED_TRACE(entry.what);
        // The lengths here are size_t; the ReceivedMediaCheck methods below take int, so they can
        // be handed negative sizes.
        EXPECT_EQ(LooksLikeVideo(entry.codec, entry.data.data(), entry.data.size()),
                  entry.wellFormed);
    }
}

struct OpusCase {
    const char* what;
    Bytes data;
    bool wellFormed;
};

TEST(ReceivedMediaCheck, OpusPacketsKeepTheFramingRules) {
    // One byte over the 1275-byte limit for a single frame.
    Bytes longFrame(1277, 0); // code 0 with a 1276-byte frame
    // The low two bits of the first byte pick the framing code. For code 3 the second byte holds
    // the frame count in its low six bits, with the padding and variable-size flags above it, so
    // 0x41 means one frame with padding and 0x82 means two variable-size frames.
    const std::vector<OpusCase> cases = {
        {"empty packet", {}, false},
        {"code 0, empty frame", {0x00}, true},
        {"code 0, frame over 1275 bytes", longFrame, false},
        {"code 1, two equal frames", {0x01, 1, 2}, true},
        {"code 1, odd payload", {0x01, 1}, false},
        {"code 2, lengths that fit", {0x02, 1, 7, 8}, true},
        {"code 2, first frame beyond the packet", {0x02, 5, 7}, false},
        {"code 2, two-byte length cut", {0x02, 252}, false},
        {"code 3, no frames", {0x03, 0x00}, false},
        {"code 3, two constant-size frames", {0x03, 0x02, 1, 2}, true},
        {"code 3, constant size that does not divide", {0x03, 0x02, 1}, false},
        {"code 3, over 120 ms of audio", {0x1B, 0x03, 1, 2, 3}, false},
        {"code 3, padding inside the packet", {0x03, 0x41, 0x02, 1, 0, 0}, true},
        {"code 3, padding beyond the packet", {0x03, 0x41, 0x09, 1}, false},
        {"code 3, padding length cut", {0x03, 0x41}, false},
        {"code 3, variable sizes that fit", {0x03, 0x82, 1, 7, 8}, true},
        {"code 3, variable size beyond the packet", {0x03, 0x82, 9, 7}, false},
    };
    // Worked case: 0x03 0x41 0x02 and then three bytes, of which two are padding, leave a one-byte
    // frame and pass; a padding length of 9 with one byte left fails.
    for (const OpusCase& entry : cases) {
        SCOPED_TRACE(entry.what);
        EXPECT_EQ(IsWellFormedOpusPacket(entry.data.data(), entry.data.size()), entry.wellFormed);
    }
}

TEST(ReceivedMediaCheck, CountsMismatchesAndMeasuresDecodedAudio) {
    ReceivedMediaCheck check;
    const Bytes idr = {0, 0, 1, 0x65, 0x88};
    check.Video(VELANTI_CODEC_H264, idr.data(), static_cast<int>(idr.size()));
    // The valid H.264 call counts nothing. The same bytes announced as VP8, and a negative size,
    // each count as a mismatch, which gives 2.
    check.Video(VELANTI_CODEC_VP8, idr.data(), static_cast<int>(idr.size()));
    check.Video(VELANTI_CODEC_H264, idr.data(), -1);
    EXPECT_EQ(check.VideoMismatched(), 2);

    const Bytes badOpus = {0x01, 1};
    check.Audio(VELANTI_CODEC_OPUS, badOpus.data(), static_cast<int>(badOpus.size()));
    // Only Opus payloads are held to the framing rules, so the same bytes sent as PCMU are not
    // counted.
    check.Audio(VELANTI_CODEC_PCMU, badOpus.data(), static_cast<int>(badOpus.size()));
    EXPECT_EQ(check.AudioMismatched(), 1);

    // Before any PCM arrives, the level is 0.
    EXPECT_EQ(check.PcmRms(), 0);
    // +1000 and -1000 as 16-bit little-endian samples, and an odd trailing byte that is ignored.
    const Bytes pcm = {0xE8, 0x03, 0x18, 0xFC, 0x7F};
    // Two samples of magnitude 1000 give an RMS of sqrt((1000² + 1000²) / 2) = 1000.
    check.Audio(DECODED_PCM_MARKER, pcm.data(), static_cast<int>(pcm.size()));
    // A null buffer with a positive size is skipped and leaves the level at 1000.
    check.Audio(DECODED_PCM_MARKER, nullptr, 4);
    EXPECT_EQ(check.PcmRms(), 1000);
}

} // namespace
} // namespace velanti::device::testing
