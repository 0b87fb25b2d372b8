/*
 * SoundIn: microphone capture as 20 ms packets of G.711 µ-law, 8000 Hz, one channel.
 *
 * One capture device per process. Every function except the packet callback is meant for one
 * controlling thread (the application's window thread); packets arrive on a thread of the library.
 * Order of use: Init, GetAudioCaptureDeviceList, Open, Start, Stop, Close, Deinit.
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
#define SOUNDIN_API
#endif

/* Longest device name in bytes, terminator included. */
#define SOUNDIN_NAME_SIZE 260

/* One microphone. */
typedef struct SoundInDevice {
    /* Display name, NUL-terminated narrow text in the process locale's code set; cut to fit. */
    char name[SOUNDIN_NAME_SIZE];
} SoundInDevice;

/*
 * Packet callback: user pointer from StartAudioCapture, the packet bytes (valid during the call
 * only) and their count. Runs on the library's capture thread; must not call Stop, Close or Deinit.
 * The result is ignored.
 */
typedef int (*libSoundIn_PacketCallback)(void* user, const uint8_t* data, int size);

/* Prepares the library (GStreamer and the device monitor). Again while ready: a no-op. 0 or -1. */
SOUNDIN_API int libSoundIn_Init(void);

/*
 * Opens the microphone at a position of the last device list (see
 * libSoundIn_GetAudioCaptureDeviceList). Closes a microphone opened before. Returns 0 when open, -1
 * for an index outside the list, -100 when the library is not initialised.
 */
SOUNDIN_API int libSoundIn_OpenAudioCaptureDevice(int index);

/*
 * Starts capturing from the open microphone.
 *   bufferCount    capture buffering of the device in packets (the application passes 3).
 *   pcmBlockBytes  one packet's worth of PCM in the format below, in bytes (320 = 20 ms at 8000 Hz,
 *                  16 bits, mono); the µ-law packet has pcmBlockBytes * 8 / bitsPerSample bytes.
 *   sampleRate, bitsPerSample, channels  the PCM format the packet size refers to (8000, 16, 1);
 *                  the packets themselves are always µ-law, 8 bits per sample, at that rate and
 *                  channel count.
 *   callback, user  receives every packet on the capture thread.
 * Returns 0 when started, -1 for bad arguments or no open microphone, -2 when the device could
 * not be started. Starting while running restarts with the new arguments.
 */
SOUNDIN_API int libSoundIn_StartAudioCapture(int bufferCount, int pcmBlockBytes, int sampleRate,
                                             int bitsPerSample, int channels,
                                             libSoundIn_PacketCallback callback, void* user);

/* Stops capturing; no packet callback runs once it returns. A harmless no-op when not capturing. */
SOUNDIN_API int libSoundIn_StopAudioCapture(void);

/* Stops capturing if needed and releases the microphone. A harmless no-op when none is open. */
SOUNDIN_API int libSoundIn_CloseAudioCaptureDevice(void);

/* Closes everything and forgets the device list. A harmless no-op when not initialised. */
SOUNDIN_API int libSoundIn_Deinit(void);

#ifdef __cplusplus
} /* extern "C" */

/*
 * Fills devices with one record per microphone, keyed 0, 1, 2 ... in the order of the device list
 * (sorted by name); the position of a record in key order is the index OpenAudioCaptureDevice
 * takes. The map is cleared first. Returns the number of devices, or -100 when the library is not
 * initialised, -1 when devices is NULL.
 */
extern "C" SOUNDIN_API int
libSoundIn_GetAudioCaptureDeviceList(std::map<int32_t, SoundInDevice>* devices);
#endif

#endif
