/** @file
 * SoundOut: plays 16-bit PCM blocks in the order they are written (over GStreamer), the
 * received audio of the desktop program.
 *
 * One player per process. Open, Play, Stop and Close are meant for one controlling thread;
 * libSoundOut_Write for one writer thread. Write never waits for the audio device: blocks are
 * copied into a queue of at most half a second; when the device falls behind by more, the oldest
 * queued audio is dropped. When the queue runs dry the device plays silence, and the next block
 * starts as soon as it is written. With no usable audio device the player still accepts and paces
 * blocks (into a null sink), so callers never see a failure for a missing device. The library
 * calls nothing back.
 *
 * @par Result codes
 * 0 success; -1 a bad argument or the wrong state (not open, not playing); -2 no output could
 * be built.
 */
#ifndef VELANTI_SOUNDOUT_H
#define VELANTI_SOUNDOUT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SOUNDOUT_BUILDING)
#define SOUNDOUT_API __attribute__((visibility("default")))
#else
#define SOUNDOUT_API /**< marks the library's exports (visible while it is built) */
#endif

/**
 * Opens the output for signed 16-bit little-endian PCM. Opening again closes the previous
 * output first.
 * @param sampleRate 1 .. 192000 Hz (8000 in the application)
 * @param bits 16 (the only supported sample size)
 * @param channels 1 .. 8
 * @return 0 when open (also when only the null sink could be opened), -1 for an unsupported
 * format, -2 when no output at all could be built.
 */
SOUNDOUT_API int libSoundOut_Open(int sampleRate, int bits, int channels);

/**
 * Starts playback; blocks written from now on are played. Again while playing: a no-op.
 * @return 0, or -1 when not open or the output cannot start.
 */
SOUNDOUT_API int libSoundOut_Play(void);

/**
 * Queues one block of PCM. The block is copied before the call returns; the call never waits
 * for the device.
 * @param data the samples, interleaved
 * @param length their size in bytes: whole samples of every channel of the open format
 * @return 0 when queued, -1 when the player is not playing or the arguments are bad.
 */
SOUNDOUT_API int libSoundOut_Write(const void* data, int length);

/**
 * Stops playback and discards what is queued; the device stays open for a later
 * libSoundOut_Play. A harmless no-op when not playing.
 * @return 0
 */
SOUNDOUT_API int libSoundOut_Stop(void);

/**
 * Stops playback if needed and releases the output device. A harmless no-op when not open.
 * @return 0
 */
SOUNDOUT_API int libSoundOut_Close(void);

#ifdef __cplusplus
}
#endif

#endif
