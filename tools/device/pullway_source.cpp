// A camera or network stream pulled by libPullway.
#include "media_source.h"

#include <pullway.h>
#include <velanti_open.h>

#include <cstdio>
#include <mutex>

namespace velanti::device {
namespace {

// The stream library's code for an announced codec, or PULLWAY_CODEC_NONE when the library
// cannot deliver it.
int PullwayVideoCodec(int codec) {
    switch (codec) {
    case VELANTI_CODEC_H264:
        return PULLWAY_CODEC_H264;
    case VELANTI_CODEC_H265:
        return PULLWAY_CODEC_H265;
    default:
        return PULLWAY_CODEC_NONE;
    }
}

int PullwayAudioCodec(int codec) {
    switch (codec) {
    case VELANTI_CODEC_PCMU:
        return PULLWAY_CODEC_PCM_MULAW;
    case VELANTI_CODEC_PCMA:
        return PULLWAY_CODEC_PCM_ALAW;
    default:
        return PULLWAY_CODEC_NONE;
    }
}

class PullwaySource final : public MediaSource {
public:
    PullwaySource(std::string url, int videoCodec, int audioCodec, uint32_t videoKbps)
        : url_(std::move(url)), videoCodec_(PullwayVideoCodec(videoCodec)),
          audioCodec_(PullwayAudioCodec(audioCodec)), announcedVideo_(videoCodec),
          announcedAudio_(audioCodec), videoKbps_(videoKbps) {}
    ~PullwaySource() override { Stop(); }

    bool Start(const MediaSink& sink, std::string& error) override {
        sink_ = sink;
        if (Pullway_Init(&stream_, 0) != 0 || stream_ == nullptr) {
            error = "libPullway does not start";
            return false;
        }
        if (announcedVideo_ != 0 && videoCodec_ == PULLWAY_CODEC_NONE)
            std::fprintf(stderr,
                         "velanti-device: this source cannot deliver the announced video "
                         "codec %d; no video is sent\n",
                         announcedVideo_);
        if (announcedAudio_ != 0 && audioCodec_ == PULLWAY_CODEC_NONE)
            std::fprintf(stderr,
                         "velanti-device: this source cannot deliver the announced audio "
                         "codec %d; no audio is sent\n",
                         announcedAudio_);
        if (audioCodec_ != PULLWAY_CODEC_NONE) {
            Pullway_SetAudioEnable(stream_, 1);
            Pullway_SetAudioOutFormat(stream_, audioCodec_, 8000, 1);
        }
        Pullway_SetCallback(stream_, OnFrame);
        if (videoKbps_ > 0)
            Pullway_SetVideoBitrate(stream_, int(videoKbps_)); // a camera's start rate
        const int status = Pullway_OpenStream(stream_, url_.c_str(), 1, this, 1000, 20, 0);
        if (status != 0) {
            error = status == -2 ? "no capture device has that name" : "the URL cannot be opened";
            Pullway_Deinit(stream_);
            stream_ = nullptr;
            return false;
        }
        return true;
    }

    void Stop() override {
        std::lock_guard lock(streamMutex_);
        if (stream_ != nullptr) {
            Pullway_Deinit(stream_);
            stream_ = nullptr;
        }
    }

    // A camera's encoder makes a key frame (libPullway spaces requests by 500 ms itself); a
    // pulled stream's key frames come from its sender, so the request changes nothing there.
    void RequestKeyFrame() override {
        std::lock_guard lock(streamMutex_);
        if (stream_ != nullptr)
            Pullway_RequestKeyFrame(stream_);
    }

    // Only a camera's encoder follows; a file or a network stream is sent as its sender encoded
    // it (libPullway answers -3), and a sender that cannot lower its rate is left to the network.
    bool SetVideoBitrate(uint32_t kbps) override {
        std::lock_guard lock(streamMutex_);
        return stream_ != nullptr && Pullway_SetVideoBitrate(stream_, int(kbps)) == 0;
    }

private:
    // On the stream's delivery thread, one call at a time (so the warnings need no lock).
    static int OnFrame(void* user, int kind, const void* data, StreamFrameInfo* info) {
        auto* self = static_cast<PullwaySource*>(user);
        if (info == nullptr || data == nullptr)
            return 0;
        const int64_t ms =
            static_cast<int64_t>(info->timestampSec) * 1000 + info->timestampUsec / 1000;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (kind == PULLWAY_KIND_VIDEO) {
            if (info->codec == self->videoCodec_) {
                self->sink_.video(bytes, static_cast<int>(info->length), info->frameType == 1, ms);
            } else if (info->codec != PULLWAY_CODEC_RAWVIDEO && self->videoCodec_ != 0 &&
                       !self->warnedVideo_) {
                self->warnedVideo_ = true;
                std::fprintf(stderr,
                             "velanti-device: the source's video codec %d is not the one "
                             "announced; its frames are not sent\n",
                             info->codec);
            }
        } else if (kind == PULLWAY_KIND_AUDIO) {
            if (info->codec == self->audioCodec_) {
                self->sink_.audio(bytes, static_cast<int>(info->length), ms);
            } else if (self->audioCodec_ != 0 && !self->warnedAudio_) {
                self->warnedAudio_ = true;
                std::fprintf(stderr,
                             "velanti-device: the source's audio codec %d is not the one "
                             "announced; its frames are not sent\n",
                             info->codec);
            }
        }
        return 0;
    }

    std::string url_;
    const int videoCodec_; // PULLWAY_CODEC_*, NONE when nothing is sent
    const int audioCodec_;
    const int announcedVideo_; // VELANTI_CODEC_*
    const int announcedAudio_;
    const uint32_t videoKbps_; // 0: libPullway's default
    std::mutex streamMutex_;   // stream_ between Stop and key-frame requests
    PullwayStream* stream_ = nullptr;
    MediaSink sink_;
    bool warnedVideo_ = false;
    bool warnedAudio_ = false;
};

} // namespace

std::unique_ptr<MediaSource> MakePullwaySource(const std::string& url, int videoCodec,
                                               int audioCodec, uint32_t videoKbps) {
    return std::make_unique<PullwaySource>(url, videoCodec, audioCodec, videoKbps);
}

} // namespace velanti::device
