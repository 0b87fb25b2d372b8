// Whether a frame handed to rtcWriteFrame is what its transceiver carries. The payloaders trust
// their input: H.264 access units pushed into the H.265 chain made the parser and payloader
// produce buffers without end (gigabytes within seconds) and the connection could no longer be
// freed. Frames of another kind are refused before they reach the pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velanti::rtc {

// Largest frame accepted in either direction. A frame is copied whole into the pipeline and the
// payloader splits it into packets: without a bound one write could take any amount of memory.
// Video: far above any access unit of a 4K key frame; audio: seconds of any of the codecs.
constexpr size_t kMaxVideoFrameBytes = 8u << 20;
constexpr size_t kMaxAudioFrameBytes = 256u << 10;

// H.264 / H.265: an Annex-B access unit (starting with a start code) whose NAL unit headers are
// valid for the codec. VP8: a frame tag of RFC 6386 §9.1. Audio codecs: any non-empty frame.
bool FrameFitsCodec(int codec, const uint8_t* data, size_t size);

} // namespace velanti::rtc
