// What a device can tell about the media it receives without decoding it: whether each frame is
// well formed for the codec the SDK names it with, and the level of the decoded G.711 audio. A
// sender that announces one codec and sends another shows up here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velanti::device {

// An access unit of `codec` (VELANTI_CODEC_H264 / _H265: Annex-B NAL units with headers valid for
// that codec; VELANTI_CODEC_VP8: a frame tag of RFC 6386 §9.1). Other codecs: false.
bool LooksLikeVideo(int codec, const uint8_t* data, size_t size);

// A packet that keeps the framing rules R1–R7 of RFC 6716 §3.4.
bool IsWellFormedOpusPacket(const uint8_t* data, size_t size);

// Counters fed from the SDK's event threads.
class ReceivedMediaCheck {
public:
    void Video(int codec, const uint8_t* data, int size);
    // `info` as in DEVICE_EVENT_AUDIO_FRAME: an encoded codec, or decoded 16-bit PCM.
    void Audio(uint32_t info, const uint8_t* data, int size);

    int64_t VideoMismatched() const { return videoMismatched_; }
    int64_t AudioMismatched() const { return audioMismatched_; }
    // Root mean square of every decoded PCM sample so far (0 without any).
    int64_t PcmRms() const;

private:
    std::atomic<int64_t> videoMismatched_{0};
    std::atomic<int64_t> audioMismatched_{0};
    std::atomic<int64_t> pcmSquares_{0};
    std::atomic<int64_t> pcmSamples_{0};
};

} // namespace velanti::device
