/** @file
 * SoundIn: microphone capture (over GStreamer) as 20 ms packets of G.711 µ-law, 8000 Hz, one
 * channel, the audio the desktop program sends.
 *
 * One capture device per process. Every function except the packet callback is meant for one
 * controlling thread (the application's window thread); packets arrive on a thread of the library.
 * Order of use: Init, GetAudioCaptureDeviceList, Open, Start, Stop, Close, Deinit.
 *
 * @par Result codes
 * 0 success; -1 a bad argument, or no microphone open; -2 the device could not be started;
 * -100 the library is not initialised (libSoundIn_Init has not succeeded).
 */
#ifndef VELANTI_SOUNDIN_H
#define VELANTI_SOUNDIN_H

#include <stdint.h>

#ifdef __cplusplus
#include <map>
extern "C" {
#endif

#if defined(SOUNDIN_BUILDING)
#define SOUNDIN_API __attribute__((visibility("default")))
#else
#define SOUNDIN_API /**< marks the library's exports (visible while it is built) */
#endif

/** Longest device name in bytes, terminator included. */
#define SOUNDIN_NAME_SIZE 260

/** One microphone, as libSoundIn_GetAudioCaptureDeviceList lists it. */
typedef struct SoundInDevice {
    /** Display name, NUL-terminated narrow text in the process locale's code set; cut to fit. */
    char name[SOUNDIN_NAME_SIZE];
} SoundInDevice;

/**
 * Packet callback. Runs on the library's capture thread, one packet at a time; must not call
 * Stop, Close or Deinit (they wait for that thread).
 * @param user the pointer given to libSoundIn_StartAudioCapture
 * @param data the µ-law packet; owned by the library, valid during the call only
 * @param size its length in bytes
 * @return ignored
 */
typedef int (*libSoundIn_PacketCallback)(void* user, const uint8_t* data, int size);

/**
 * Prepares the library (GStreamer and the device monitor). Again while ready: a no-op.
 * @return 0, or -1 when GStreamer cannot start.
 */
SOUNDIN_API int libSoundIn_Init(void);

/**
 * Opens the microphone at a position of the last device list (see
 * libSoundIn_GetAudioCaptureDeviceList). Closes a microphone opened before, also when the index
 * is refused.
 * @param index the microphone's key in the list, from 0
 * @return 0 when open, -1 for an index outside the list, -100 when the library is not
 * initialised.
 */
SOUNDIN_API int libSoundIn_OpenAudioCaptureDevice(int index);

/**
 * Starts capturing from the open microphone. Starting while running restarts with the new
 * arguments.
 * @param bufferCount capture buffering of the device in packets (the application passes 3)
 * @param pcmBlockBytes one packet's worth of PCM in the format below, in bytes (320 = 20 ms at
 * 8000 Hz, 16 bits, mono); the µ-law packet has pcmBlockBytes * 8 / bitsPerSample bytes. 0 or
 * less: 20 ms.
 * @param sampleRate the rate of the PCM format the packet size refers to, 1000 .. 192000
 * (8000); the packets are µ-law at that rate
 * @param bitsPerSample the sample size of that PCM format: 8, 16, 24 or 32 (16); the packets
 * themselves are always µ-law, 8 bits per sample
 * @param channels the channel count, 1 .. 8 (1); the packets have as many
 * @param callback receives every packet on the capture thread; not NULL
 * @param user handed back to the callback, never dereferenced
 * @return 0 when started, -1 for bad arguments or no open microphone, -2 when the device could
 * not be started.
 */
SOUNDIN_API int libSoundIn_StartAudioCapture(int bufferCount, int pcmBlockBytes, int sampleRate,
                                             int bitsPerSample, int channels,
                                             libSoundIn_PacketCallback callback, void* user);

/**
 * Stops capturing; no packet callback runs once it returns. A harmless no-op when not
 * capturing. Never from the packet callback.
 * @return 0
 */
SOUNDIN_API int libSoundIn_StopAudioCapture(void);

/**
 * Stops capturing if needed and releases the microphone. A harmless no-op when none is open.
 * @return 0
 */
SOUNDIN_API int libSoundIn_CloseAudioCaptureDevice(void);

/**
 * Closes everything and forgets the device list. A harmless no-op when not initialised.
 * @return 0
 */
SOUNDIN_API int libSoundIn_Deinit(void);

#ifdef __cplusplus
} /* extern "C" */

/**
 * Lists the microphones present now and keeps that list for libSoundIn_OpenAudioCaptureDevice.
 * C++ only: it fills a std::map.
 * @param devices (OUT) cleared, then one record per microphone, keyed 0, 1, 2 ... in the order
 * of the device list (sorted by name); a record's key is the index
 * libSoundIn_OpenAudioCaptureDevice takes
 * @return the number of devices, or -100 when the library is not initialised, -1 when devices
 * is NULL.
 */
extern "C" SOUNDIN_API int
libSoundIn_GetAudioCaptureDeviceList(std::map<int32_t, SoundInDevice>* devices);
#endif

#endif
