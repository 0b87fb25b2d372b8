/*
 * serve_file: a device that logs in to a Velanti platform, accepts every call and sends an
 * H.264 file and a G.711 file to its callers in real time.
 *
 *   VELANTI_ACCESS_TOKEN=<token> serve_file <host> <port> <device-id> <video.h264> <audio.ulaw>
 *                                           [pictures-per-second, default 30]
 *
 * video.h264 is an Annex B byte stream (a start code before each NAL unit) that begins with a
 * key frame; audio.ulaw holds raw G.711 µ-law samples, 8000 a second, mono. The token is the one
 * the platform's operator issued for <device-id>. Each time a caller's connection comes up, both
 * files play from their start. Ends on Ctrl-C or SIGTERM.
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

typedef struct AccessUnit { /* one picture: the NAL units from one start code to the next picture */
    size_t offset, size;
    int key; /* holds an IDR slice: a key frame */
} AccessUnit;

enum { kAudioBlock = 160 }; /* 20 ms of G.711: 160 one-byte samples */

static volatile sig_atomic_t stopRequested = 0;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
static int restartPlayback = 0; /* set when a peer connects; guarded by lock */

static void OnSignal(int signo) {
    (void)signo;
    stopRequested = 1;
}

static unsigned char* ReadWholeFile(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL)
        return NULL;
    fseek(file, 0, SEEK_END);
    long length = ftell(file);
    rewind(file);
    unsigned char* data = length > 0 ? malloc((size_t)length) : NULL;
    if (data != NULL && fread(data, 1, (size_t)length, file) != (size_t)length) {
        free(data);
        data = NULL;
    }
    fclose(file);
    *size = data != NULL ? (size_t)length : 0;
    return data;
}

/* The position of the next 00 00 01 start code at or after `from`, or `size` when none. */
static size_t NextStartCode(const unsigned char* d, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return size;
}

/* Splits the stream into pictures. A picture ends where, after a slice, an access unit
 * delimiter (9), SEI (6), SPS (7), PPS (8) or the first slice of another picture begins (a slice
 * whose first_mb_in_slice is 0: the first bit after its header byte is 1). */
static size_t SplitAccessUnits(const unsigned char* d, size_t size, AccessUnit** out) {
    size_t count = 0;
    int sawSlice = 0;
    AccessUnit* units = NULL;
    for (size_t at = NextStartCode(d, size, 0); at + 3 < size;) {
        const size_t nal = at + 3;
        const int type = d[nal] & 0x1f;
        const int slice = type >= 1 && type <= 5;
        const int firstSlice = slice && nal + 1 < size && (d[nal + 1] & 0x80) != 0;
        if (count == 0 || (sawSlice && (firstSlice || (type >= 6 && type <= 9)))) {
            const size_t begin = at > 0 && d[at - 1] == 0 ? at - 1 : at; /* 4-byte start code */
            AccessUnit* grown = realloc(units, (count + 1) * sizeof *units);
            if (grown == NULL)
                break;
            units = grown;
            if (count > 0)
                units[count - 1].size = begin - units[count - 1].offset;
            units[count++] = (AccessUnit){begin, size - begin, 0};
            sawSlice = 0;
        }
        sawSlice |= slice;
        units[count - 1].key |= type == 5;
        at = NextStartCode(d, size, nal);
    }
    *out = units;
    return count;
}

/* Called by the SDK on its own threads; returns 1 only to accept a call request. */
static int OnEvent(void* userData, const char* peer, int eventType, uint32_t info, int flag,
                   const void* data, int size, int frameFlags, uint64_t timestamp) {
    (void)userData, (void)flag, (void)data, (void)size, (void)frameFlags, (void)timestamp;
    switch (eventType) {
    case DEVICE_EVENT_LINK_UP:
        printf("logged in\n");
        break;
    case DEVICE_EVENT_ACCESS_DENIED: /* the SDK keeps retrying; a new token would be set here */
        printf("access denied (%u): check VELANTI_ACCESS_TOKEN\n", info);
        break;
    case DEVICE_EVENT_CALL_REQUEST:
        printf("call from %s, accepted\n", peer);
        fflush(stdout);
        return 1;
    case DEVICE_EVENT_PEER_CONNECTED: /* frames sent before this event never reach the peer */
        printf("%s connected, playing from the start\n", peer);
        pthread_mutex_lock(&lock);
        restartPlayback = 1;
        pthread_cond_signal(&wake);
        pthread_mutex_unlock(&lock);
        break;
    case DEVICE_EVENT_PEER_CLOSED:
        printf("%s left\n", peer);
        break;
    default: /* key-frame requests included: a file cannot make one; its next key frame serves */
        break;
    }
    fflush(stdout);
    return 0;
}

static int TakeRestart(void) {
    pthread_mutex_lock(&lock);
    const int restart = restartPlayback;
    restartPlayback = 0;
    pthread_mutex_unlock(&lock);
    return restart;
}

/* Sends every picture and audio block at its time, measured from the start of playback. */
static void Play(VelantiDevice device, const unsigned char* video, const AccessUnit* units,
                 size_t unitCount, const unsigned char* audio, size_t audioSize, int fps) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t picture = 0, block = 0;
    while (!stopRequested && (picture < unitCount || block < audioSize / kAudioBlock)) {
        const int64_t videoDue = picture < unitCount ? (int64_t)picture * 1000 / fps : INT64_MAX;
        const int64_t audioDue = block < audioSize / kAudioBlock ? (int64_t)block * 20 : INT64_MAX;
        const int64_t due = videoDue < audioDue ? videoDue : audioDue;
        const int64_t ns = start.tv_nsec + due % 1000 * 1000000;
        const struct timespec at = {start.tv_sec + due / 1000 + ns / 1000000000, ns % 1000000000};
        if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) != 0)
            continue;        /* a signal: check stopRequested */
        if (TakeRestart()) { /* another peer connected: everybody starts over */
            picture = block = 0;
            clock_gettime(CLOCK_MONOTONIC, &start);
        } else if (due == videoDue) {
            const AccessUnit* unit = &units[picture++];
            Velanti_Device_SendVideoFrame(device, video + unit->offset, (int)unit->size, unit->key,
                                          due);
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
    AccessUnit* units = NULL;
    const size_t unitCount = video != NULL ? SplitAccessUnits(video, videoSize, &units) : 0;
    if (unitCount == 0 || audio == NULL || fps <= 0) {
        fprintf(stderr, "serve_file: cannot read the files, or fps is not positive\n");
        return 1;
    }
    printf("%zu pictures, %zu ms of audio\n", unitCount, audioSize / 8);

    struct sigaction action = {0}; /* without SA_RESTART: a signal ends the current wait */
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

    if (Velanti_Device_Init() != VELANTI_OK) /* once per process, before any instance */
        return 1;
    VelantiDeviceOptions options;
    memset(&options, 0, sizeof options); /* fields this program does not set read as 0 */
    options.size = sizeof options;
    options.kind = VELANTI_INSTANCE_PLATFORM;
    options.host = argv[1];
    options.port = atoi(argv[2]);
    options.deviceId = argv[3]; /* a device, not a caller: it logs in with this identity */
    options.accessToken = getenv("VELANTI_ACCESS_TOKEN"); /* copied by the SDK, never logged */
    VelantiDevice device = NULL;
    int result = Velanti_Device_CreateWithOptions(&device, &options, OnEvent, NULL);
    if (result == VELANTI_OK) /* the codecs offered to callers; a call needs a login first */
        result = Velanti_Device_SetChannelInfo(device, VELANTI_CODEC_H264, VELANTI_CODEC_PCMU);
    while (result == VELANTI_OK && !stopRequested) {
        pthread_mutex_lock(&lock);
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1; /* wake now and then to notice a signal */
        if (!restartPlayback)
            pthread_cond_timedwait(&wake, &lock, &until);
        pthread_mutex_unlock(&lock);
        if (TakeRestart())
            Play(device, video, units, unitCount, audio, audioSize, fps);
    }
    if (result != VELANTI_OK)
        fprintf(stderr, "serve_file: the SDK returned %d\n", result);
    Velanti_Device_Release(&device); /* never from inside OnEvent: it waits for the SDK's threads */
    Velanti_Device_Deinit();
    free(units), free(video), free(audio);
    return result == VELANTI_OK ? 0 : 1;
}
