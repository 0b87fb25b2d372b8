// Real encoded frames for the end-to-end tests, made once per codec with GStreamer encoders.
#pragma once

#include <cstdint>
#include <vector>

namespace velanti::rtc::testing {

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool key;
};

// `count` frames of the codec (RTC_CODEC_*); video has a key frame every 30 frames.
const std::vector<EncodedFrame>& EncodedFrames(int codec, int count);

} // namespace velanti::rtc::testing
