/*
 * serve_file: a device that logs in to a Velanti platform, accepts every call and sends an
 * H.264 file and a G.711 file to its callers in real time.
 *
 *   VELANTI_ACCESS_TOKEN=<token> serve_file <host> <port> <device-id> <video.h264> <audio.ulaw>
 *                                           [pictures-per-second, default 30]
 *
 * video.h264 is an Annex B byte stream (a start code before each NAL unit) that begins with a
 * key frame; audio.ulaw holds raw G.711 µ-law samples, 8000 a second, mono. The token is the one
 * the platform's operator issued for <device-id>. Both files play from their start each time a
 * caller's connection comes up. Ends on Ctrl-C or SIGTERM.
 */
#define _POSIX_C_SOURCE 200809L /* POSIX threads, clocks and signals in strict C11 */
#include <velanti_open.h>

#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { kAudioBlock = 160 }; /* 20 ms of G.711: 160 one-byte samples */

static volatile sig_atomic_t stopRequested = 0;
static sem_t wake; /* posted when a peer connects (by the callback) or a signal asks to stop */

static void OnSignal(int signo) {
    stopRequested = signo;
    sem_post(&wake); /* safe in a signal handler: the main thread's wait ends at once */
}

static unsigned char* ReadWholeFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    long length = file != NULL && fseek(file, 0, SEEK_END) == 0 ? ftell(file) : 0;
    unsigned char* data = length > 0 ? malloc((size_t)length) : NULL;
    *size =
        data != NULL && fseek(file, 0, SEEK_SET) == 0 ? fread(data, 1, (size_t)length, file) : 0;
    if (file != NULL)
        fclose(file);
    return data;
}

/* The end of the picture (access unit) that starts at `from`: where, after a slice, an access
 * unit delimiter (NAL type 9), SEI (6), SPS (7), PPS (8) or the first slice of another picture
 * begins (first_mb_in_slice 0: the bit after the header byte is 1). *key: it has an IDR slice. */
static size_t PictureEnd(const unsigned char* d, size_t size, size_t from, int* key) {
    int sawSlice = 0;
    *key = 0;
    for (size_t at = from; at + 4 < size; ++at) {
        if (d[at] != 0 || d[at + 1] != 0 || d[at + 2] != 1)
            continue; /* NAL units start after 00 00 01, which never occurs inside one */
        const int type = d[at + 3] & 0x1f, slice = type >= 1 && type <= 5;
        if (sawSlice && ((slice && (d[at + 4] & 0x80) != 0) || (type >= 6 && type <= 9)))
            return d[at - 1] == 0 ? at - 1 : at; /* a 4-byte start code's zero is the next's */
        sawSlice |= slice;
        *key |= type == 5;
    }
    return size;
}

/* Called by the SDK on its own threads; returns 1 only to accept a call request. */
static int OnEvent(void* userData, const char* peer, int eventType, uint32_t info, int flag,
                   const void* data, int size, int frameFlags, uint64_t timestamp) {
    (void)userData, (void)flag, (void)data, (void)size, (void)frameFlags, (void)timestamp;
    if (eventType == DEVICE_EVENT_LINK_UP)
        printf("logged in\n");
    else if (eventType == DEVICE_EVENT_ACCESS_DENIED) /* the SDK keeps retrying */
        printf("access denied (%u): check VELANTI_ACCESS_TOKEN\n", info);
    else if (eventType == DEVICE_EVENT_CALL_REQUEST)
        printf("call from %s, accepted\n", peer);
    else if (eventType == DEVICE_EVENT_PEER_CONNECTED) { /* frames sent before it are dropped */
        printf("%s connected, playing from the start\n", peer);
        sem_post(&wake);
    } /* Key-frame requests are ignored: a file cannot make one; its next key frame serves. */
    return eventType == DEVICE_EVENT_CALL_REQUEST;
}

/* Sends every picture and audio block at its time, measured from the start of playback. */
static void Play(VelantiDevice device, const unsigned char* video, size_t videoSize,
                 const unsigned char* audio, size_t audioSize, int fps) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t offset = 0, block = 0; /* the next picture's offset, the next audio block */
    int64_t picture = 0;
    while (!stopRequested && (offset < videoSize || block < audioSize / kAudioBlock)) {
        const int64_t videoDue = offset < videoSize ? picture * 1000 / fps : INT64_MAX;
        const int64_t audioDue = block < audioSize / kAudioBlock ? (int64_t)block * 20 : INT64_MAX;
        const int64_t due = videoDue < audioDue ? videoDue : audioDue;
        const int64_t ns = start.tv_nsec + due % 1000 * 1000000;
        const struct timespec at = {start.tv_sec + due / 1000 + ns / 1000000000, ns % 1000000000};
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) != 0)
            continue;                  /* a signal: check stopRequested */
        if (sem_trywait(&wake) == 0) { /* another peer connected: all start over */
            offset = block = 0, picture = 0;
            clock_gettime(CLOCK_MONOTONIC, &start);
        } else if (due == videoDue) {
            int key = 0;
            const size_t end = PictureEnd(video, videoSize, offset, &key);
            Velanti_Device_SendVideoFrame(device, video + offset, (int)(end - offset), key, due);
            offset = end, ++picture;
        } else {
            Velanti_Device_SendAudioFrame(device, audio + block++ * kAudioBlock, kAudioBlock, due);
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 6) {
        fprintf(stderr, "usage: serve_file <host> <port> <device-id> <video.h264> <audio.ulaw> "
                        "[fps]\n(token in VELANTI_ACCESS_TOKEN)\n");
        return 2;
    }
    const int fps = argc > 6 ? atoi(argv[6]) : 30;
    size_t videoSize = 0, audioSize = 0;
    unsigned char* video = ReadWholeFile(argv[4], &videoSize);
    unsigned char* audio = ReadWholeFile(argv[5], &audioSize);
    if (video == NULL || audio == NULL || fps <= 0) {
        fprintf(stderr, "serve_file: cannot read the files, or fps is not positive\n");
        return 1;
    }

    sem_init(&wake, 0, 0);
    signal(SIGINT, OnSignal), signal(SIGTERM, OnSignal);
    setvbuf(stdout, NULL, _IOLBF, 0); /* each line out at once, also into a pipe */

    if (Velanti_Device_Init() != VELANTI_OK) /* once per process, before any instance */
        return 1;
    /* Fields not named here are 0; size tells the SDK which fields this program knows. */
    const VelantiDeviceOptions options = {
        .size = sizeof options,
        .kind = VELANTI_INSTANCE_PLATFORM,
        .host = argv[1],
        .port = atoi(argv[2]),
        .deviceId = argv[3], /* a device, not a caller: it logs in with this identity */
        .accessToken = getenv("VELANTI_ACCESS_TOKEN"), /* copied by the SDK, never logged */
    };
    VelantiDevice device = NULL;
    int result = Velanti_Device_CreateWithOptions(&device, &options, OnEvent, NULL);
    if (result == VELANTI_OK) /* the codecs offered to callers; a call needs a login first */
        result = Velanti_Device_SetChannelInfo(device, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
    while (result == VELANTI_OK && !stopRequested)
        if (sem_wait(&wake) == 0 && !stopRequested)
            Play(device, video, videoSize, audio, audioSize, fps);
    if (result != VELANTI_OK)
        fprintf(stderr, "serve_file: the SDK returned %d\n", result);
    Velanti_Device_Release(&device); /* never from inside OnEvent: it waits for the SDK's threads */
    Velanti_Device_Deinit();
    free(video), free(audio);
    return result == VELANTI_OK ? 0 : 1;
}
