/** @file
 * libPullway: pulls a camera or a network stream (over GStreamer) and hands its frames to a
 * callback.
 *
 * A stream handle is made by Pullway_Init, configured, opened once with Pullway_OpenStream and
 * freed by Pullway_Deinit. Configuration and Deinit run on one controlling thread. Frames, audio
 * packets and the media information arrive through the callback on the handle's own delivery
 * thread, one call at a time, never after Pullway_Deinit has returned. The media information
 * comes first, before any frame, and again each time a network stream is opened anew. Frames
 * wait for a slow callback in a queue of at most 200; beyond that the oldest are dropped.
 *
 * @par URLs
 *  - `video=<name>`: the capture device whose display name is `<name>` (locale code set).
 *    Delivers raw I420 pictures (codec 14) for preview and H.264 access units encoded from
 *    them (codec 28: constrained baseline, zero latency, a key frame at least every 2 s).
 *  - rtsp://, http://, https://, file://, or a plain file path: the stream's own H.264 (28) or
 *    H.265 (174) access units, never re-encoded, and its audio converted to G.711 at the rate
 *    and channel count asked for. A network stream that fails or ends is opened again after
 *    the retry delay; a file is played once at its own pace.
 *
 * A URL that cannot be opened yields no callback at all.
 *
 * @par Result codes
 * 0 success; -1 a NULL handle or a bad argument; -2 no capture device has the name;
 * -3 (PULLWAY_KEYFRAME_NOT_POSSIBLE) the stream's video is passed through, not encoded here.
 */
#ifndef VELANTI_PULLWAY_H
#define VELANTI_PULLWAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PULLWAY_BUILDING)
#define PULLWAY_API __attribute__((visibility("default")))
#else
#define PULLWAY_API /**< marks the library's exports (visible while it is built) */
#endif

/** @name Callback kinds (the `kind` of Pullway_FrameCallback)
 * @{ */
#define PULLWAY_KIND_VIDEO 1         /**< a video access unit, or a raw picture of a camera */
#define PULLWAY_KIND_AUDIO 2         /**< one G.711 audio packet */
#define PULLWAY_KIND_MEDIA_INFO 0x20 /**< the stream's StreamMediaInfo */
/** @} */

/** @name Codec numbers (fixed; they do not follow the installed FFmpeg)
 * @{ */
#define PULLWAY_CODEC_NONE 0            /**< no codec: the stream has no such media */
#define PULLWAY_CODEC_RAWVIDEO 14       /**< planar YUV 4:2:0 (I420), tightly packed */
#define PULLWAY_CODEC_H264 28           /**< H.264, Annex B access units */
#define PULLWAY_CODEC_H265 174          /**< H.265, Annex B access units */
#define PULLWAY_CODEC_PCM_MULAW 0x10006 /**< G.711 µ-law */
#define PULLWAY_CODEC_PCM_ALAW 0x10007  /**< G.711 A-law */
#define PULLWAY_CODEC_AAC 0x15002 /**< AAC; not delivered: stream audio is converted to G.711 */
/** @} */

/** Descriptor passed with every frame. */
typedef struct StreamFrameInfo {
    int32_t codec;          /**< PULLWAY_CODEC_* */
    int32_t frameType;      /**< 1 key frame (and every raw picture), 0 otherwise */
    uint16_t width;         /**< video picture width in pixels; 0 for audio */
    uint16_t height;        /**< video picture height in pixels; 0 for audio */
    uint32_t length;        /**< payload size in bytes */
    uint32_t timestampUsec; /**< frame time: microseconds part */
    uint32_t timestampSec;  /**< frame time: seconds part (stream's own clock) */
} StreamFrameInfo;

/** Media information, passed as the data of a PULLWAY_KIND_MEDIA_INFO call. */
typedef struct StreamMediaInfo {
    int32_t videoCodec;         /**< PULLWAY_CODEC_H264 / _H265, or 0 without video */
    int32_t videoFrameRate;     /**< frames per second when known, else 0 */
    int32_t audioCodec;         /**< PULLWAY_CODEC_PCM_MULAW / _ALAW, or 0 without audio */
    int32_t audioSampleRate;    /**< sample rate of the delivered audio, Hz */
    int32_t audioChannels;      /**< channel count of the delivered audio */
    int32_t audioBitsPerSample; /**< 8 for G.711 */
} StreamMediaInfo;

/** An opaque stream handle, made by Pullway_Init and freed by Pullway_Deinit. */
typedef struct PullwayStream PullwayStream;

/**
 * Frame callback, on the stream's delivery thread. Must not call Pullway_Deinit for its own
 * stream (Deinit waits for this thread).
 * @param user the pointer given to Pullway_OpenStream
 * @param kind PULLWAY_KIND_VIDEO, _AUDIO or _MEDIA_INFO
 * @param data the payload (info->length bytes), or a StreamMediaInfo for _MEDIA_INFO. Owned by
 * the library, valid during the call only.
 * @param info the frame's descriptor; a copy the callee may change. For _MEDIA_INFO all zero.
 * @return ignored
 */
typedef int (*Pullway_FrameCallback)(void* user, int kind, const void* data, StreamFrameInfo* info);

/**
 * Makes a stream handle (starting GStreamer the first time).
 * @param handle (OUT) the handle, or NULL on failure
 * @param flags reserved; pass 0
 * @return 0, or -1 when handle is NULL, GStreamer cannot start or memory ran out.
 */
PULLWAY_API int Pullway_Init(PullwayStream** handle, int flags);

/**
 * Chooses whether a network stream delivers its audio. Before Pullway_OpenStream; later calls
 * do not change an opened stream.
 * @param handle a handle from Pullway_Init
 * @param enable 1: deliver audio besides video; 0 (the default): video only
 * @return 0, or -1 for a NULL handle.
 */
PULLWAY_API int Pullway_SetAudioEnable(PullwayStream* handle, int enable);

/**
 * Output format of stream audio. Default: G.711 µ-law, 8000 Hz, 1 channel. Before opening.
 * @param handle a handle from Pullway_Init
 * @param codec PULLWAY_CODEC_PCM_MULAW or PULLWAY_CODEC_PCM_ALAW
 * @param rate 8000 .. 48000 Hz
 * @param channels 1 or 2
 * @return 0, or -1 for a NULL handle or an unsupported format (nothing changes then).
 */
PULLWAY_API int Pullway_SetAudioOutFormat(PullwayStream* handle, int codec, int rate, int channels);

/**
 * Sets the frame callback. Before opening: the stream keeps the callback it was opened with.
 * @param handle a handle from Pullway_Init
 * @param callback the frame callback; NULL: frames are dropped
 * @return 0, or -1 for a NULL handle.
 */
PULLWAY_API int Pullway_SetCallback(PullwayStream* handle, Pullway_FrameCallback callback);

/**
 * Opens the URL in the background, on the handle's delivery thread; frames follow through the
 * callback. A handle is opened once.
 * @param handle a handle from Pullway_Init
 * @param url `video=<name>` or a stream URL (see the top of this file), NUL-terminated; copied
 * @param rtspOverTcp 1: RTSP media over the control connection (TCP); 0: over UDP
 * @param user handed to the callback, never dereferenced
 * @param retryDelayMs pause before a failed or ended network stream is opened again (1000);
 * 0 or less: 1000
 * @param audioPacketMs duration of each delivered audio packet (20 = 160 bytes at 8000 Hz
 * mono); 0 or less: 20
 * @param rawPictures 1: a camera also delivers raw I420 pictures; 0: H.264 only
 * @return 0 when the stream was started, -1 for a NULL handle, a NULL or empty URL or a handle
 * already opened, -2 when no capture device has the given name.
 */
PULLWAY_API int Pullway_OpenStream(PullwayStream* handle, const char* url, int rtspOverTcp,
                                   void* user, int retryDelayMs, int audioPacketMs,
                                   int rawPictures);

/** @name Results of Pullway_RequestKeyFrame
 * @{ */
#define PULLWAY_KEYFRAME_REQUESTED 0     /**< one of the next pictures will be a key frame */
#define PULLWAY_KEYFRAME_PENDING 1       /**< a request less than 500 ms old covers this one */
#define PULLWAY_KEYFRAME_NOT_POSSIBLE -3 /**< the stream's video is passed through, not encoded */
/** @} */

/**
 * Asks for a key frame as soon as possible, so that a receiver that just joined gets a picture
 * without waiting for the next regular one. Only a camera stream (`video=<name>`) is encoded by
 * this library: its encoder makes one of the next pictures a key frame (normally the next one;
 * the request is taken up when the next access unit is delivered). Requests are rate-limited:
 * one made less than 500 ms after the last one that went to the encoder changes nothing.
 * Threads: any thread, also the frame callback, but never concurrently with Pullway_Deinit of the
 * same handle.
 * @param handle an opened stream
 * @return PULLWAY_KEYFRAME_REQUESTED, PULLWAY_KEYFRAME_PENDING, PULLWAY_KEYFRAME_NOT_POSSIBLE for
 * a network stream or file (its key frames come from its sender; nothing is re-encoded), or -1
 * for NULL or a handle that has not been opened.
 */
PULLWAY_API int Pullway_RequestKeyFrame(PullwayStream* handle);

/**
 * Sets the rate of the camera encoder's H.264. Before Pullway_OpenStream it sets the rate the
 * camera starts with; afterwards the encoder takes the new rate with its next picture (a
 * bandwidth estimate's target is followed this way). A network stream or file is passed through
 * as its sender encoded it and cannot follow.
 * Threads: any thread, also the frame callback, but never concurrently with Pullway_OpenStream
 * or Pullway_Deinit of the same handle.
 * @param handle a handle from Pullway_Init
 * @param kbps the rate in kbit/s, 50 .. 100000 (the default is 1500)
 * @return 0; PULLWAY_KEYFRAME_NOT_POSSIBLE (-3) for an opened stream that is not a camera (the
 * rate is used for nothing); -1 for NULL or a rate out of range.
 */
PULLWAY_API int Pullway_SetVideoBitrate(PullwayStream* handle, int kbps);

/**
 * Stops the stream, waits for its delivery thread and frees the handle; no callback runs once
 * it returns. The controlling thread, never the stream's own callback.
 * @param handle a handle from Pullway_Init; NULL: a harmless no-op
 * @return 0
 */
PULLWAY_API int Pullway_Deinit(PullwayStream* handle);

#ifdef __cplusplus
}
#endif

#endif
