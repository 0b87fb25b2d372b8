// Real encoded frames for the end-to-end tests, made once per codec with GStreamer encoders.
#pragma once

#include "rtc_media_records.h"

#include <vector>

namespace velanti::rtc::testing {

// `count` frames of the codec (RTC_CODEC_*); video has a key frame every 30 frames.
const std::vector<EncodedFrame>& EncodedFrames(int codec, int count);

} // namespace velanti::rtc::testing
