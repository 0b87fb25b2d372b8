/*
 * SoundOut: plays 16-bit PCM blocks in the order they are written.
 *
 * One player per process. Open, Play, Stop and Close are meant for one controlling thread;
 * libSoundOut_Write for one writer thread. Write never waits for the audio device: blocks are
 * copied into a queue of at most half a second; when the device falls behind by more, the oldest
 * queued audio is dropped. When the queue runs dry the device plays silence, and the next block
 * starts as soon as it is written. With no usable audio device the player still accepts and paces
 * blocks (into a null sink), so callers never see a failure for a missing device.
 */
#ifndef VELANTI_SOUNDOUT_H
#define VELANTI_SOUNDOUT_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SOUNDOUT_BUILDING)
#define SOUNDOUT_API __attribute__((visibility("default")))
#else
#define SOUNDOUT_API
#endif

/*
 * Opens the output for signed 16-bit little-endian PCM.
 *   sampleRate  8000 in the application; 1 .. 192000.
 *   bits        16 (the only supported sample size).
 *   channels    1 .. 8.
 * Returns 0 when open (also when only the null sink could be opened), -1 for an unsupported
 * format, -2 when no output at all could be built. Opening again closes the previous output first.
 */
SOUNDOUT_API int libSoundOut_Open(int sampleRate, int bits, int channels);

/* Starts playback; blocks written from now on are played. 0, or -1 when not open. */
SOUNDOUT_API int libSoundOut_Play(void);

/*
 * Queues one block of PCM (whole samples of the open format). The block is copied before the call
 * returns. Returns 0 when queued, -1 when the player is not playing or the arguments are bad.
 */
SOUNDOUT_API int libSoundOut_Write(const void* data, int length);

/* Stops playback and discards what is queued. A harmless no-op when not playing. */
SOUNDOUT_API int libSoundOut_Stop(void);

/* Releases the output device. A harmless no-op when not open. */
SOUNDOUT_API int libSoundOut_Close(void);

#ifdef __cplusplus
}
#endif

#endif
