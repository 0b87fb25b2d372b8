// The codecs a transceiver can carry and the GStreamer elements and RTP caps that go with each.
#pragma once

#include <string_view>

namespace velanti::rtc {

struct CodecInfo {
    int codec;                // RTC_CODEC_*
    int frameKind;            // RTC_FRAME_VIDEO or RTC_FRAME_AUDIO
    const char* media;        // "video" / "audio"
    const char* encodingName; // as in the SDP rtpmap (matched case-insensitively)
    int clockRate;
    int defaultPayloadType;
    const char* appsrcCaps; // what rtcWriteFrame pushes
    const char* parser;     // null when frames go to the payloader as they are
    const char* payloader;
    const char* extraRtpCaps; // appended to the RTP caps (fmtp values, channel count)
    const char* depayloader;
    const char* receiveCaps; // caps forced after the depayloader; null for none
};

// Null when the codec number is not offered.
const CodecInfo* FindCodec(int codec);

// Whether `name` (from an SDP rtpmap or RTP caps) is the codec's encoding name. RFC 4566 §6:
// encoding names are case-insensitive, and stacks differ ("OPUS" here, "opus" in browsers).
bool IsEncodingName(const CodecInfo& codec, std::string_view name);

// Position of `wanted` in `text` ignoring ASCII case (SDP tokens and fmtp parameters compare
// case-insensitively), or npos.
std::string_view::size_type FindIgnoringCase(std::string_view text, std::string_view wanted);

} // namespace velanti::rtc
