#include "media_source.h"

#include "velanti_open.h"

#include <chrono>
#include <climits>
#include <cstring>

namespace velanti::app {
namespace {

MediaSource* SourceOf(void* user) {
    return static_cast<MediaSource*>(user);
}

void OnVideoFrame(MediaSource& source, const void* data, StreamFrameInfo& info) {
    if (info.codec == PULLWAY_CODEC_RAWVIDEO) {
        // Raw pictures only feed the preview. The descriptor's length becomes the I420 size; a
        // payload shorter than that (or a picture without a size) would be read past its end.
        const uint64_t pictureBytes = uint64_t{info.width} * info.height * 3 / 2;
        if (pictureBytes == 0 || info.length < pictureBytes) {
            return;
        }
        info.length = static_cast<uint32_t>(pictureBytes);
        if (source.previewQueue != nullptr) {
            source.previewQueue->Push(data, info, 1);
        }
        return;
    }
    if (info.length > INT_MAX) {
        return;
    }
    const uint32_t t = info.timestampSec * 1000u + info.timestampUsec / 1000u;
    const int64_t last = source.lastSourceTime.load();
    if (last == 0) {
        // First frame since the clocks were reset: both clocks start at the wall clock.
        const int64_t now = WallClockMs();
        source.videoClock.store(now);
        source.audioClock.store(now);
    } else {
        // Only plausible steps move the clock; repeats, jumps back and gaps of a second or more
        // keep the previous frame's time.
        const uint32_t step = t - static_cast<uint32_t>(last);
        if (step >= 1 && step <= 999) {
            source.videoClock.fetch_add(step);
        }
    }
    source.lastSourceTime.store(t);
    if (source.videoCodec.load() < 1) {
        if (const int32_t codec = SdkVideoCodec(info.codec); codec != kSdkCodecNone) {
            source.videoCodec.store(codec);
        }
    }
    source.SendVideo(data, static_cast<int>(info.length), info.frameType, source.videoClock.load());
    // Pushed after sendLock is released; a camera's encoded frames are not previewed (its raw
    // pictures are).
    if (source.mode.load() == 1 && source.previewQueue != nullptr) {
        source.previewQueue->Push(data, info, 0);
    }
}

void OnAudioFrame(MediaSource& source, const void* data, const StreamFrameInfo& info) {
    if (info.length > INT_MAX) {
        return;
    }
    const int size = static_cast<int>(info.length);
    if (source.audioCodec.load() == kSdkCodecAac) {
        source.audioClock.fetch_add(1024); // whatever the sample rate
    } else {
        int32_t step = source.audioStep.load();
        if (step < 1) {
            int32_t bits = source.audioBits.load();
            if (bits < 1) {
                bits = 16;
                source.audioBits.store(bits);
            }
            const int64_t bytesPerMs =
                int64_t{source.audioRate.load()} * source.audioChannels.load() * bits / 8000;
            // Without a format yet (no media information) there is nothing to divide by: the
            // step stays 0, the clock stands still, and the next packet tries again.
            step = bytesPerMs > 0 ? static_cast<int32_t>(size / bytesPerMs) : 0;
            source.audioStep.store(step);
        }
        source.audioClock.fetch_add(step);
    }
    source.SendAudio(data, size, source.audioClock.load());
}

void OnMediaInfo(MediaSource& source, const void* data) {
    StreamMediaInfo media;
    std::memcpy(&media, data, sizeof media);
    if (const int32_t codec = SdkVideoCodec(media.videoCodec); codec != kSdkCodecNone) {
        source.videoCodec.store(codec);
    }
    if (const int32_t codec = SdkAudioCodec(media.audioCodec); codec != kSdkCodecNone) {
        source.audioCodec.store(codec);
    }
    source.audioRate.store(media.audioSampleRate);
    source.audioChannels.store(media.audioChannels);
    source.audioBits.store(media.audioBitsPerSample);
}

int SendVideoThroughSdk(void* device, const void* data, int size, int keyFrame,
                        int64_t timestampMs) {
    return Velanti_Device_SendVideoFrame(device, data, size, keyFrame, timestampMs);
}

int SendAudioThroughSdk(void* device, const void* data, int size, int64_t timestampMs) {
    return Velanti_Device_SendAudioFrame(device, data, size, timestampMs);
}

} // namespace

FrameSender SdkFrameSender() {
    return FrameSender{&SendVideoThroughSdk, &SendAudioThroughSdk};
}

int32_t SdkVideoCodec(int32_t streamCodec) {
    switch (streamCodec) {
    case PULLWAY_CODEC_H264:
        return kSdkCodecH264;
    case PULLWAY_CODEC_H265:
        return kSdkCodecH265;
    default:
        return kSdkCodecNone;
    }
}

int32_t SdkAudioCodec(int32_t streamCodec) {
    switch (streamCodec) {
    case PULLWAY_CODEC_PCM_MULAW:
        return kSdkCodecPcmu;
    case PULLWAY_CODEC_PCM_ALAW:
        return kSdkCodecPcma;
    case PULLWAY_CODEC_AAC:
        return kSdkCodecAac;
    default:
        return kSdkCodecNone;
    }
}

int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void MediaSource::ResetClocks() {
    videoClock.store(0);
    audioClock.store(0);
    lastSourceTime.store(0);
}

void MediaSource::SendVideo(const void* data, int size, int frameType, int64_t clock) {
    std::lock_guard hold(sendLock);
    if (sender.sendVideo == nullptr) {
        return;
    }
    for (void* handle : handles) {
        sender.sendVideo(handle, data, size, frameType, clock);
    }
}

void MediaSource::SendAudio(const void* data, int size, int64_t clock) {
    std::lock_guard hold(sendLock);
    if (sender.sendAudio == nullptr) {
        return;
    }
    for (void* handle : handles) {
        sender.sendAudio(handle, data, size, clock);
    }
}

int OnStreamFrame(void* user, int kind, const void* data, StreamFrameInfo* info) {
    MediaSource* source = SourceOf(user);
    if (source == nullptr || data == nullptr) {
        return 0;
    }
    switch (kind) {
    case PULLWAY_KIND_VIDEO:
        if (info != nullptr) {
            OnVideoFrame(*source, data, *info);
        }
        break;
    case PULLWAY_KIND_AUDIO:
        if (info != nullptr) {
            OnAudioFrame(*source, data, *info);
        }
        break;
    case PULLWAY_KIND_MEDIA_INFO:
        OnMediaInfo(*source, data);
        break;
    default:
        break;
    }
    return 0;
}

int __AudioDataCallBack(void* user, const uint8_t* data, int size) {
    MediaSource* source = SourceOf(user);
    if (source == nullptr || data == nullptr || size < 1) {
        return 0;
    }
    // Microphone audio waits for the first video frame after a reset, which sets the clocks.
    if (source->videoClock.load() == 0) {
        return 0;
    }
    source->audioClock.fetch_add(source->audioStep.load());
    source->SendAudio(data, size, source->audioClock.load());
    return 0;
}

} // namespace velanti::app
