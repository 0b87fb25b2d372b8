// MediaSource: the program's one local media source (camera and microphone, or a network
// stream), the clocks that stamp its frames, and the hand-off of every frame to the SDK device
// handles the program holds.
//
// Threads: OnStreamFrame runs on libPullway's delivery thread, __AudioDataCallBack on SoundIn's
// capture thread; the window thread opens and closes the source, sets the handles and reads the
// codec fields. The clocks and format fields are written by the callbacks without a lock and read
// on other threads, so they are atomics. `sendLock` covers the hand-off of one frame to the SDK
// handles present, and every change of a handle.
#pragma once

#include "frame_queue.h"

#include "common/sdk_instance.h"

#include "pullway.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace velanti::app {

// SDK codec numbers used by the program.
inline constexpr int32_t kSdkCodecNone = 0;
inline constexpr int32_t kSdkCodecH264 = 1;
inline constexpr int32_t kSdkCodecPcmu = 4;
inline constexpr int32_t kSdkCodecPcma = 5;
inline constexpr int32_t kSdkCodecH265 = 7;
inline constexpr int32_t kSdkCodecAac = 8;

// Where frames go: the SDK send functions by default; tests put recorders here.
struct FrameSender {
    int (*sendVideo)(void* device, const void* data, int size, int keyFrame, int64_t timestampMs);
    int (*sendAudio)(void* device, const void* data, int size, int64_t timestampMs);
};
FrameSender SdkFrameSender();

// Stream-library codec numbers to the SDK's; 0 for one that has no SDK number.
int32_t SdkVideoCodec(int32_t streamCodec);
int32_t SdkAudioCodec(int32_t streamCodec);

struct MediaSource {
    // -1 no source, 0 capture devices, 1 network stream. Window thread.
    std::atomic<int32_t> mode{-1};
    PullwayStream* stream = nullptr; // window thread (MediaPipeline guards it for key frames)
    std::array<void*, kSdkHandleCount> handles{}; // written under sendLock on the window thread

    std::atomic<int32_t> videoCodec{0}; // SDK numbering; 0 not yet known
    std::atomic<int32_t> audioCodec{0};
    std::atomic<int32_t> audioRate{0};
    std::atomic<int32_t> audioChannels{0};
    std::atomic<int32_t> audioBits{0};
    std::atomic<int64_t> videoClock{0};     // ms
    std::atomic<int64_t> audioClock{0};     // ms (AAC: +1024 per frame)
    std::atomic<int64_t> lastSourceTime{0}; // uint32 ms of the last encoded frame; 0: none yet
    std::atomic<int32_t> audioStep{0};      // ms per audio packet; 0: derive from the next one

    std::mutex sendLock;
    FrameSender sender = SdkFrameSender();
    FrameQueue* previewQueue = nullptr; // receives local frames for the preview

    // Sets the video clock, the audio clock and the last source time to 0.
    void ResetClocks();
    // Hands one frame to each handle present, in order, under sendLock.
    void SendVideo(const void* data, int size, int frameType, int64_t clock);
    void SendAudio(const void* data, int size, int64_t clock);
};

// libPullway's frame callback; user is the MediaSource. Kind 1 video (raw pictures to the
// preview only; encoded frames stamped and sent, and previewed for a network stream), 2 audio,
// 0x20 media information; anything else is ignored. Returns 0.
int OnStreamFrame(void* user, int kind, const void* data, StreamFrameInfo* info);

// SoundIn's packet callback for the microphone; user is the MediaSource. Prints a diagnostic
// line, drops packets that come before the first video frame, else stamps and sends them.
// Returns 0.
int __AudioDataCallBack(void* user, const uint8_t* data, int size);

// Current time in milliseconds since 1970-01-01 00:00 UTC.
int64_t WallClockMs();

} // namespace velanti::app
