// The media a device sends: the built-in test pattern or a stream pulled by libPullway.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velanti::device {

// Called on the source's own threads, possibly two at once (one per medium).
struct MediaSink {
    // Encoded video access unit (Annex B for H.264/H.265), key flag, time in milliseconds.
    std::function<void(const uint8_t*, int, bool, int64_t)> video;
    // Encoded audio packet (G.711: 160 bytes per 20 ms), time in milliseconds.
    std::function<void(const uint8_t*, int, int64_t)> audio;
};

class MediaSource {
public:
    virtual ~MediaSource() = default;
    // Starts delivering to sink on the source's own threads. false when it cannot start.
    virtual bool Start(const MediaSink& sink, std::string& error) = 0;
    // Stops; no sink call runs once it returns.
    virtual void Stop() = 0;
    // A peer needs a key frame: the encoder makes one of its next pictures a key frame. Any
    // thread, also before Start and after Stop (then nothing happens). Requests closer together
    // than kKeyFrameGap are served by the first; sources that pass video through unencoded
    // cannot serve them.
    virtual void RequestKeyFrame() {}
    static constexpr std::chrono::milliseconds kKeyFrameGap{500};
};

// "test": a moving ball, 640x360 at 30 fps, and a 440 Hz tone at 0.3 of full scale, encoded with
// the announced codecs (VELANTI_CODEC_*: H.264 constrained baseline, H.265 or VP8; G.711 µ-law,
// A-law or Opus); a codec of 0 leaves that medium out. With timeCode every picture also carries
// the time it was made in (time_code.h).
std::unique_ptr<MediaSource> MakeTestPatternSource(int videoCodec, int audioCodec,
                                                   bool timeCode = false);

// A camera "video=<name>", a file, or an rtsp/http(s) URL through libPullway, which delivers
// H.264 or H.265 video and G.711 audio. Frames of a codec other than the announced one are
// dropped with one warning per medium (VP8 or Opus cannot come from this source).
std::unique_ptr<MediaSource> MakePullwaySource(const std::string& url, int videoCodec,
                                               int audioCodec);

} // namespace velanti::device
