/*
 * Carries out the window's operations on the media pipeline. Opening a source starts the
 * microphone, a libPullway stream, the preview worker and the SoundOut player. Closing takes the
 * stream out under streamLock_ before deinitialising it. SDK handles are set and taken under the
 * source's sendLock. Remote frames are copied into their queues, and key-frame and bitrate
 * requests reach the stream under streamLock_.
 */
#include "media_pipeline.h"

#include "capture_devices.h"

#include "soundin.h"
#include "soundout.h"

namespace velanti::app {
namespace {

constexpr int kPlayerRate = 8000;
constexpr int kPlayerBits = 16;
constexpr int kPlayerChannels = 1;

size_t Index(SdkHandle which) {
    return static_cast<size_t>(which);
}

} // namespace

MediaPipeline::MediaPipeline() : audioWriter_(&libSoundOut_Write) {
    // The stream callback pushes local frames through this pointer, so the preview worker reads
    // previewQueue_.
    source_.previewQueue = &previewQueue_;
}

MediaPipeline::~MediaPipeline() {
    // The workers and the library threads point at this object: end them before it goes.
    StopAllWorkers();
    // The close only runs when a stream or microphone is actually open.
    if (HasStream() || microphoneStarted_) {
        CloseStreamAndMicrophone();
    }
    localRender_.Release();
    remoteRender_.Release();
}

// --- Local source -------------------------------------------------------------------------------

void MediaPipeline::SetLocalPane(void* pane) {
    localRender_.window.store(pane);
}

void MediaPipeline::SetRemotePane(void* pane) {
    remoteRender_.window.store(pane);
}

bool MediaPipeline::OpenLocalSource(int mode, const char* url, int audioDeviceIndex) {
    source_.mode.store(mode);
    // The microphone starts only for capture devices with a chosen index that opens. Its packets
    // are PCMU stamped 20 ms apart, because __AudioDataCallBack adds audioStep to the audio clock.
    if (mode == 0 && audioDeviceIndex >= 0 &&
        libSoundIn_OpenAudioCaptureDevice(audioDeviceIndex) == 0) {
        source_.audioCodec.store(kSdkCodecPcmu);
        source_.audioStep.store(20);
        libSoundIn_StartAudioCapture(3, 320, 8000, 16, 1, &__AudioDataCallBack, &source_);
        microphoneStarted_ = true;
    }
    // A second open while a stream exists keeps that stream and ignores the new url.
    if (!HasStream()) {
        PullwayStream* stream = nullptr;
        Pullway_Init(&stream, 0);
        if (stream != nullptr) {
            Pullway_SetAudioEnable(stream, 1);
            if (mode == 1) {
                Pullway_SetAudioOutFormat(stream, PULLWAY_CODEC_PCM_MULAW, 8000, 1);
            }
            Pullway_SetCallback(stream, &OnStreamFrame);
            Pullway_OpenStream(stream, url != nullptr ? url : "", 1, &source_, 1000, 20, 1);
            // The stream is published under streamLock_ only after it was opened, so
            // RequestKeyFrame and SetCameraBitrate never reach a stream still being set up.
            std::lock_guard hold(streamLock_);
            source_.stream = stream;
        }
    }
    StartPreviewWorker();
    // The player opens once per pipeline; only Shutdown stops and closes it.
    if (!playerOpen_) {
        libSoundOut_Open(kPlayerRate, kPlayerBits, kPlayerChannels);
        libSoundOut_Play();
        playerOpen_ = true;
    }
    return true;
}

void MediaPipeline::CloseLocalSource() {
    // The stream and microphone close before the preview worker stops, so no callback pushes into
    // the preview queue after the stop empties it.
    CloseStreamAndMicrophone();
    StopPreviewWorker();
    ReleaseLocalRender();
    source_.mode.store(-1);
}

void MediaPipeline::CloseStreamAndMicrophone() {
    PullwayStream* stream = nullptr;
    {
        // After this no other thread can reach the stream to ask for a key frame.
        std::lock_guard hold(streamLock_);
        stream = source_.stream;
        source_.stream = nullptr;
    }
    Pullway_Deinit(stream); // no stream callback runs once it returns
    libSoundIn_StopAudioCapture();
    libSoundIn_CloseAudioCaptureDevice();
    microphoneStarted_ = false;
}

bool MediaPipeline::HasStream() const {
    std::lock_guard hold(streamLock_);
    return source_.stream != nullptr;
}

int MediaPipeline::SourceMode() const {
    return source_.mode.load();
}

void MediaPipeline::SetSourceMode(int mode) {
    source_.mode.store(mode);
}

void MediaPipeline::ResetClocks() {
    source_.ResetClocks();
}

int MediaPipeline::VideoCodec() const {
    return source_.videoCodec.load();
}

int MediaPipeline::AudioCodec() const {
    return source_.audioCodec.load();
}

bool MediaPipeline::CodecsReady(bool haveAudioDevice) const {
    // Example: video codec 1 (H.264) and audio codec 0 gives true without microphones but false
    // with them.
    if (!haveAudioDevice) {
        return VideoCodec() > 0;
    }
    return VideoCodec() >= 1 && AudioCodec() > 0;
}

std::vector<std::string> MediaPipeline::AudioDeviceNames() {
    return MicrophoneNames();
}

bool MediaPipeline::PreviewOn() const {
    return previewOn_.load();
}

void MediaPipeline::SetPreviewOn(bool on) {
    previewOn_.store(on);
}

// --- SDK handles ------------------------------------------------------------------------------

void MediaPipeline::SetHandle(SdkHandle which, void* handle) {
    std::lock_guard hold(source_.sendLock);
    source_.handles[Index(which)] = handle;
}

void* MediaPipeline::TakeHandle(SdkHandle which) {
    // A frame being sent holds sendLock, so once the take returns no send still uses the handle,
    // and it can be released.
    std::lock_guard hold(source_.sendLock);
    void* handle = source_.handles[Index(which)];
    source_.handles[Index(which)] = nullptr;
    return handle;
}

void* MediaPipeline::Handle(SdkHandle which) const {
    return source_.handles[Index(which)];
}

// --- Remote frames, key frames, teardown ---------------------------------------------------------

void MediaPipeline::RemoteVideoFrame(const void* data, int size, int frameFlags, uint64_t) {
    // Rejecting sizes below 1 keeps the uint32_t length cast from wrapping a negative size.
    if (data == nullptr || size < 1) {
        return;
    }
    // Remote frames carry only their length and key flag; the decoder finds codec and size.
    StreamFrameInfo info{};
    info.length = static_cast<uint32_t>(size);
    info.frameType = frameFlags;
    remoteVideoQueue_.Push(data, info, 0);
}

void MediaPipeline::RemoteAudioFrame(const void* data, int size) {
    if (data == nullptr || size < 1) {
        return;
    }
    StreamFrameInfo info{};
    info.length = static_cast<uint32_t>(size);
    remoteAudioQueue_.Push(data, info, 0);
}

int MediaPipeline::RequestKeyFrame() {
    // The lock is held across the call, so CloseStreamAndMicrophone cannot deinitialise the stream
    // underneath it.
    std::lock_guard hold(streamLock_);
    if (source_.stream == nullptr) {
        return -1;
    }
    return Pullway_RequestKeyFrame(source_.stream);
}

int MediaPipeline::SetCameraBitrate(uint32_t kbps) {
    std::lock_guard hold(streamLock_);
    if (source_.stream == nullptr) {
        return -1;
    }
    return Pullway_SetVideoBitrate(source_.stream, static_cast<int>(kbps));
}

void MediaPipeline::Shutdown() {
    // SoundIn is shut down before the player stops and closes.
    StopAllWorkers(); // the remote audio worker writes to the player
    libSoundIn_Deinit();
    libSoundOut_Stop();
    libSoundOut_Close();
}

void MediaPipeline::SetSender(FrameSender sender) {
    // The swap happens under sendLock, so no frame is handed to a half-replaced sender.
    std::lock_guard hold(source_.sendLock);
    source_.sender = sender;
}

void MediaPipeline::SetAudioWriter(AudioWriter writer) {
    audioWriter_ = writer;
}

} // namespace velanti::app
