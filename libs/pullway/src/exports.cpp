// C entry points of libPullway; no exception leaves them.
#include "camera_pipeline.h"
#include "stream_handle.h"

#include <new>

extern "C" {

PULLWAY_API int Pullway_Init(PullwayStream** handle, int) {
    if (!handle)
        return -1;
    *handle = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
        return -1;
    *handle = new (std::nothrow) PullwayStream();
    return *handle ? 0 : -1;
}

PULLWAY_API int Pullway_SetAudioEnable(PullwayStream* handle, int enable) {
    if (!handle)
        return -1;
    handle->options.audio = enable != 0;
    return 0;
}

PULLWAY_API int Pullway_SetAudioOutFormat(PullwayStream* handle, int codec, int rate,
                                          int channels) {
    if (!handle || (codec != PULLWAY_CODEC_PCM_MULAW && codec != PULLWAY_CODEC_PCM_ALAW) ||
        rate < 8000 || rate > 48000 || channels < 1 || channels > 2)
        return -1;
    handle->options.audioCodec = codec;
    handle->options.audioRate = rate;
    handle->options.audioChannels = channels;
    return 0;
}

PULLWAY_API int Pullway_SetCallback(PullwayStream* handle, Pullway_FrameCallback callback) {
    if (!handle)
        return -1;
    handle->callback = callback;
    return 0;
}

PULLWAY_API int Pullway_OpenStream(PullwayStream* handle, const char* url, int rtspOverTcp,
                                   void* user, int retryDelayMs, int audioPacketMs,
                                   int rawPictures) {
    if (!handle || !url || handle->session)
        return -1;
    try {
        pullway::StreamOptions options = handle->options;
        options.url = url;
        options.rtspOverTcp = rtspOverTcp != 0;
        options.retryDelayMs = retryDelayMs > 0 ? retryDelayMs : 1000;
        options.audioPacketMs = audioPacketMs > 0 ? audioPacketMs : 20;
        options.rawPictures = rawPictures != 0;
        GstDevice* camera = nullptr;
        static constexpr std::string_view kCameraPrefix = "video=";
        if (options.url.rfind(kCameraPrefix, 0) == 0) {
            // Device names come in the locale's code set; GStreamer names are UTF-8.
            const std::string local = options.url.substr(kCameraPrefix.size());
            gchar* utf8 = g_locale_to_utf8(local.c_str(), -1, nullptr, nullptr, nullptr);
            camera = pullway::FindVideoDevice(utf8 ? utf8 : local.c_str());
            g_free(utf8);
            if (!camera)
                return -2;
        } else if (options.url.empty()) {
            return -1;
        }
        handle->session =
            std::make_unique<pullway::StreamSession>(options, handle->callback, user, camera);
        return 0;
    } catch (...) {
        return -1;
    }
}

PULLWAY_API int Pullway_RequestKeyFrame(PullwayStream* handle) {
    if (!handle || !handle->session)
        return -1;
    try {
        return handle->session->RequestKeyFrame();
    } catch (...) {
        return -1;
    }
}

PULLWAY_API int Pullway_SetVideoBitrate(PullwayStream* handle, int kbps) {
    constexpr int kMinKbps = 50;
    constexpr int kMaxKbps = 100000;
    if (!handle || kbps < kMinKbps || kbps > kMaxKbps)
        return -1;
    if (!handle->session) {
        handle->options.videoBitrateKbps = kbps;
        return 0;
    }
    try {
        return handle->session->SetVideoBitrate(kbps);
    } catch (...) {
        return -1;
    }
}

PULLWAY_API int Pullway_Deinit(PullwayStream* handle) {
    if (!handle)
        return 0;
    try {
        handle->session.reset();
    } catch (...) {
    }
    delete handle;
    return 0;
}

} // extern "C"
