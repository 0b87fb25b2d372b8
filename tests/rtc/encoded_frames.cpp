#include "encoded_frames.h"

#include <velanti/core_rtc.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace velanti::rtc::testing {

namespace {

std::string PipelineFor(int codec, int count) {
    const std::string n = std::to_string(count);
    const std::string video = "videotestsrc num-buffers=" + n +
                              " pattern=ball ! video/x-raw,width=320,height=240,framerate=30/1 ! ";
    switch (codec) {
    case RTC_CODEC_H264:
        return video + "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=30 "
                       "! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,"
                       "alignment=au ! appsink name=out sync=false";
    case RTC_CODEC_H265:
        return video + "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=30 "
                       "! video/x-h265,stream-format=byte-stream,alignment=au "
                       "! appsink name=out sync=false";
    case RTC_CODEC_VP8:
        return video + "vp8enc deadline=1 keyframe-max-dist=30 ! appsink name=out sync=false";
    case RTC_CODEC_OPUS:
        return "audiotestsrc num-buffers=" + n +
               " samplesperbuffer=960 ! audio/x-raw,rate=48000,channels=2 ! opusenc "
               "frame-size=20 ! appsink name=out sync=false";
    case RTC_CODEC_PCMU:
    case RTC_CODEC_PCMA:
        return "audiotestsrc num-buffers=" + n +
               " samplesperbuffer=160 ! audio/x-raw,format=S16LE,rate=8000,channels=1 ! " +
               (codec == RTC_CODEC_PCMU ? "mulawenc" : "alawenc") +
               " ! appsink name=out sync=false";
    default:
        throw std::invalid_argument("codec");
    }
}

} // namespace

const std::vector<EncodedFrame>& EncodedFrames(int codec, int count) {
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::vector<EncodedFrame>> cache;
    std::lock_guard lock(mutex);
    auto& frames = cache[{codec, count}];
    if (frames.empty()) {
        frames = EncodeClip(PipelineFor(codec, count));
        // Some encoders flush one more frame at the end of the stream.
        if (frames.size() > size_t(count))
            frames.resize(size_t(count));
    }
    return frames;
}

} // namespace velanti::rtc::testing
