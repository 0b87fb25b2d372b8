#include "codec.h"

#include <velanti/core_rtc.h>

#include <algorithm>

namespace velanti::rtc {

namespace {

// H.264 is offered as constrained baseline, packetization-mode 1: what browsers accept.
constexpr CodecInfo kCodecs[] = {
    {RTC_CODEC_H264, RTC_FRAME_VIDEO, "video", "H264", 90000, 96,
     "video/x-h264,stream-format=byte-stream,alignment=au", "h264parse", "rtph264pay",
     ",packetization-mode=(string)1,profile-level-id=(string)42e01f", "rtph264depay",
     "video/x-h264,stream-format=byte-stream,alignment=au"},
    {RTC_CODEC_H265, RTC_FRAME_VIDEO, "video", "H265", 90000, 98,
     "video/x-h265,stream-format=byte-stream,alignment=au", "h265parse", "rtph265pay", "",
     "rtph265depay", "video/x-h265,stream-format=byte-stream,alignment=au"},
    {RTC_CODEC_VP8, RTC_FRAME_VIDEO, "video", "VP8", 90000, 97, "video/x-vp8", nullptr, "rtpvp8pay",
     "", "rtpvp8depay", nullptr},
    {RTC_CODEC_OPUS, RTC_FRAME_AUDIO, "audio", "OPUS", 48000, 111,
     "audio/x-opus,rate=48000,channels=2,channel-mapping-family=0", nullptr, "rtpopuspay",
     ",encoding-params=(string)2,useinbandfec=(string)1,usedtx=(string)1", "rtpopusdepay", nullptr},
    {RTC_CODEC_PCMU, RTC_FRAME_AUDIO, "audio", "PCMU", 8000, 0,
     "audio/x-mulaw,rate=8000,channels=1", nullptr, "rtppcmupay", "", "rtppcmudepay", nullptr},
    {RTC_CODEC_PCMA, RTC_FRAME_AUDIO, "audio", "PCMA", 8000, 8, "audio/x-alaw,rate=8000,channels=1",
     nullptr, "rtppcmapay", "", "rtppcmadepay", nullptr},
};

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(char a, char b) {
    return LowerAscii(a) == LowerAscii(b);
}

} // namespace

const CodecInfo* FindCodec(int codec) {
    for (const CodecInfo& info : kCodecs)
        if (info.codec == codec)
            return &info;
    return nullptr;
}

bool IsEncodingName(const CodecInfo& codec, std::string_view name) {
    const std::string_view own = codec.encodingName;
    return name.size() == own.size() &&
           std::equal(name.begin(), name.end(), own.begin(), SameIgnoringCase);
}

std::string_view::size_type FindIgnoringCase(std::string_view text, std::string_view wanted) {
    const auto found =
        std::search(text.begin(), text.end(), wanted.begin(), wanted.end(), SameIgnoringCase);
    if (found == text.end() && !wanted.empty())
        return std::string_view::npos;
    return std::string_view::size_type(found - text.begin());
}

} // namespace velanti::rtc
