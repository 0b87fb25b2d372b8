/*
 * call_and_save: calls a device through a Velanti platform and writes what it sends: the video
 * as an H.264 Annex B file, the audio (G.711, which the SDK hands over decoded) as a WAV file.
 *
 *   VELANTI_ACCESS_TOKEN=<token> call_and_save <host> <port> <device-id> <out.h264> <out.wav>
 *
 * The token must grant calling <device-id>. Ends 3 s after the media stops, when the device
 * leaves, or on Ctrl-C or SIGTERM; exits 0 when video arrived.
 */
#define _POSIX_C_SOURCE 200809L /* POSIX threads, clocks and signals in strict C11 */
#include <velanti_open.h>

#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t stopRequested = 0;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER; /* the SDK calls from several threads */
static FILE* videoFile;
static FILE* audioFile;
static long videoFrames, keyFrames, audioBytes; /* guarded by lock, as are the two below */
static time_t lastMedia;
static int peerGone;

static void OnSignal(int signo) {
    (void)signo;
    stopRequested = 1;
}

static int OnEvent(void* userData, const char* peer, int eventType, uint32_t info, int flag,
                   const void* data, int size, int frameFlags, uint64_t timestamp) {
    (void)userData, (void)flag, (void)timestamp;
    pthread_mutex_lock(&lock);
    switch (eventType) {
    case DEVICE_EVENT_LINK_UP: /* the call goes out as soon as the link is up */
        printf("linked to the platform\n");
        break;
    case DEVICE_EVENT_ACCESS_DENIED: /* 401: bad token; 403: it does not grant this call */
        printf("access denied (%u)\n", info);
        break;
    case DEVICE_EVENT_PEER_CONNECTED:
        printf("connected to %s\n", peer);
        break;
    case DEVICE_EVENT_VIDEO_FRAME: /* one access unit, Annex B: the file is their sequence */
        fwrite(data, 1, (size_t)size, videoFile);
        ++videoFrames;
        keyFrames += frameFlags & 1;
        lastMedia = time(NULL);
        break;
    case DEVICE_EVENT_AUDIO_FRAME: /* G.711 arrives as 160 samples of 16-bit little-endian PCM */
        if (info == DECODED_PCM_MARKER) {
            fwrite(data, 1, (size_t)size, audioFile);
            audioBytes += size;
            lastMedia = time(NULL);
        }
        break;
    case DEVICE_EVENT_PEER_CLOSED:
    case DEVICE_EVENT_PEER_FAILED:
        printf("%s: the call ended (%d)\n", peer, eventType);
        peerGone = 1;
        break;
    default:
        break;
    }
    fflush(stdout);
    pthread_mutex_unlock(&lock);
    return 0;
}

static void PutLittleEndian(unsigned char* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = (unsigned char)(value >> (8 * i));
}

/* The 44-byte header of a WAV file of 16-bit mono PCM at 8000 Hz holding dataBytes bytes. */
static void WriteWavHeader(FILE* file, uint32_t dataBytes) {
    unsigned char header[44] = "RIFF....WAVEfmt ....................data";
    PutLittleEndian(header + 4, 36 + dataBytes, 4); /* the RIFF chunk's size */
    PutLittleEndian(header + 16, 16, 4);            /* the fmt chunk's size */
    PutLittleEndian(header + 20, 1, 2);             /* PCM */
    PutLittleEndian(header + 22, 1, 2);             /* one channel */
    PutLittleEndian(header + 24, 8000, 4);          /* samples a second */
    PutLittleEndian(header + 28, 8000 * 2, 4);      /* bytes a second */
    PutLittleEndian(header + 32, 2, 2);             /* bytes a sample */
    PutLittleEndian(header + 34, 16, 2);            /* bits a sample */
    PutLittleEndian(header + 40, dataBytes, 4);
    rewind(file);
    fwrite(header, 1, sizeof header, file);
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: call_and_save <host> <port> <device-id> <out.h264> <out.wav>\n"
                        "(token in VELANTI_ACCESS_TOKEN)\n");
        return 2;
    }
    videoFile = fopen(argv[4], "wb");
    audioFile = fopen(argv[5], "wb");
    if (videoFile == NULL || audioFile == NULL) {
        perror("call_and_save: cannot create the output files");
        return 1;
    }
    WriteWavHeader(audioFile, 0); /* rewritten with the real size at the end */

    signal(SIGINT, OnSignal); /* the waits below end early on a signal, then see the flag */
    signal(SIGTERM, OnSignal);

    if (Velanti_Device_Init() != VELANTI_OK)
        return 1;
    /* Fields not named here are 0; size tells the SDK which fields this program knows. */
    const VelantiDeviceOptions options = {
        .size = sizeof options,
        .kind = VELANTI_INSTANCE_PLATFORM,
        .host = argv[1],
        .port = atoi(argv[2]),
        .deviceId = NULL, /* a caller: the platform gives it an identity */
        .accessToken = getenv("VELANTI_ACCESS_TOKEN"),
    };
    VelantiDevice caller = NULL;
    int result = Velanti_Device_CreateWithOptions(&caller, &options, OnEvent, NULL);
    if (result == VELANTI_OK) /* sent when the link comes up; the device's offer then arrives */
        result = Velanti_Caller_Connect(caller, argv[3]);
    const time_t started = time(NULL);
    while (result == VELANTI_OK && !stopRequested) {
        const struct timespec pause = {0, 100 * 1000000};
        nanosleep(&pause, NULL);
        pthread_mutex_lock(&lock);
        const int done = peerGone || (videoFrames > 0 && time(NULL) - lastMedia >= 3) ||
                         (videoFrames == 0 && time(NULL) - started > 60);
        pthread_mutex_unlock(&lock);
        if (done)
            break;
    }
    if (result != VELANTI_OK)
        fprintf(stderr, "call_and_save: the SDK returned %d\n", result);
    /* After Release no event runs any more, so the files can be finished without the lock. */
    Velanti_Device_Release(&caller);
    Velanti_Device_Deinit();
    WriteWavHeader(audioFile, (uint32_t)audioBytes);
    fclose(videoFile);
    fclose(audioFile);
    printf("saved %ld video frames (%ld key frames) and %ld audio samples\n", videoFrames,
           keyFrames, audioBytes / 2);
    return videoFrames > 0 ? 0 : 1;
}
