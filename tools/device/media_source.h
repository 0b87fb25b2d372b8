// The media a device sends: the built-in test pattern or a stream pulled by libPullway.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace device {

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
};

// "test": 640x360 30 fps H.264 (x264, constrained baseline) and a 440 Hz tone as G.711 µ-law.
std::unique_ptr<MediaSource> MakeTestPatternSource();

// A camera "video=<name>", a file, or an rtsp/http(s) URL through libPullway. wantedVideoCodec
// is 1 (H.264) or 7 (H.265): frames of another codec are dropped with one warning.
std::unique_ptr<MediaSource> MakePullwaySource(const std::string& url, int wantedVideoCodec);

} // namespace device
