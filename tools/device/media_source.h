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
    // The video encoder should use this rate (kbit/s) from its next picture on. Any thread.
    // False when the source cannot follow: it sends video encoded elsewhere (a file, an RTSP or
    // HTTP stream) and passes it on as it is, or it sends no video.
    virtual bool SetVideoBitrate(uint32_t /*kbps*/) { return false; }
};

// The video rates sources start with unless told otherwise, kbit/s.
inline constexpr uint32_t kTestPatternKbps = 800;
inline constexpr uint32_t kCameraKbps = 1500;

// "test": colour bars scrolling sideways (busy enough to fill the encoder's rate); "timecode": a
// moving ball, which leaves the time code row clean. Both 640x360 at 30 fps, and a 440 Hz tone at
// 0.3 of full scale, encoded with the announced codecs (VELANTI_CODEC_*: H.264 constrained
// baseline, H.265 or VP8; G.711 µ-law, A-law or Opus); a codec of 0 leaves that medium out.
struct TestPatternOptions {
    uint32_t videoKbps = kTestPatternKbps; // the encoder's start rate
    bool timeCode = false; // every picture also carries the time it was made in (time_code.h)
};
std::unique_ptr<MediaSource> MakeTestPatternSource(int videoCodec, int audioCodec,
                                                   TestPatternOptions options = {});

// A camera "video=<name>", a file, or an rtsp/http(s) URL through libPullway, which delivers
// H.264 or H.265 video and G.711 audio. Frames of a codec other than the announced one are
// dropped with one warning per medium (VP8 or Opus cannot come from this source).
// A camera's encoder starts at videoKbps (0: libPullway's default, 1500) and follows
// SetVideoBitrate; a file or network stream cannot.
std::unique_ptr<MediaSource> MakePullwaySource(const std::string& url, int videoCodec,
                                               int audioCodec, uint32_t videoKbps = 0);

} // namespace velanti::device
