// A camera or network stream pulled by libPullway.
#include "media_source.h"

#include <pullway.h>

#include <cstdio>

namespace device {
namespace {

class PullwaySource final : public MediaSource {
public:
    PullwaySource(std::string url, int wantedVideoCodec)
        : url_(std::move(url)), wantedCodec_(wantedVideoCodec == 7 ? PULLWAY_CODEC_H265
                                                                   : PULLWAY_CODEC_H264) {}
    ~PullwaySource() override { Stop(); }

    bool Start(const MediaSink& sink, std::string& error) override {
        sink_ = sink;
        if (Pullway_Init(&stream_, 0) != 0 || stream_ == nullptr) {
            error = "libPullway does not start";
            return false;
        }
        Pullway_SetAudioEnable(stream_, 1);
        Pullway_SetAudioOutFormat(stream_, PULLWAY_CODEC_PCM_MULAW, 8000, 1);
        Pullway_SetCallback(stream_, OnFrame);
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
        if (stream_ != nullptr) {
            Pullway_Deinit(stream_);
            stream_ = nullptr;
        }
    }

private:
    static int OnFrame(void* user, int kind, const void* data, StreamFrameInfo* info) {
        auto* self = static_cast<PullwaySource*>(user);
        if (info == nullptr || data == nullptr)
            return 0;
        const int64_t ms = static_cast<int64_t>(info->timestampSec) * 1000 +
                           info->timestampUsec / 1000;
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (kind == PULLWAY_KIND_VIDEO) {
            if (info->codec == self->wantedCodec_) {
                self->sink_.video(bytes, static_cast<int>(info->length), info->frameType == 1, ms);
            } else if (info->codec != PULLWAY_CODEC_RAWVIDEO && !self->warned_) {
                self->warned_ = true;
                std::fprintf(stderr, "velanti-device: the source's video codec %d is not the one "
                                     "announced; its frames are not sent\n",
                             info->codec);
            }
        } else if (kind == PULLWAY_KIND_AUDIO && info->codec == PULLWAY_CODEC_PCM_MULAW) {
            self->sink_.audio(bytes, static_cast<int>(info->length), ms);
        }
        return 0;
    }

    std::string url_;
    int wantedCodec_;
    PullwayStream* stream_ = nullptr;
    MediaSink sink_;
    bool warned_ = false;
};

} // namespace

std::unique_ptr<MediaSource> MakePullwaySource(const std::string& url, int wantedVideoCodec) {
    return std::make_unique<PullwaySource>(url, wantedVideoCodec);
}

} // namespace device
