/*
 * chat: text over a data channel through a Velanti platform. One end serves as a device, the
 * other calls it; each line typed (or piped) into either end reaches the other.
 *
 *   VELANTI_ACCESS_TOKEN=<token> chat serve <host> <port> <device-id>
 *   VELANTI_ACCESS_TOKEN=<token> chat call <host> <port> <device-id>
 *
 * The device's token must let it log in as <device-id>, the caller's must grant calling it.
 * Neither end sends audio or video: the call carries only the data channel. Standard input is
 * read once the channel is open; the end of it (Ctrl-D), Ctrl-C or SIGTERM ends the program.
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
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t channelOpened = PTHREAD_COND_INITIALIZER;
static int channelOpen = 0; /* guarded by lock */

static void OnSignal(int signo) {
    (void)signo;
    stopRequested = 1;
}

static int OnEvent(void* userData, const char* peer, int eventType, uint32_t info, int flag,
                   const void* data, int size, int frameFlags, uint64_t timestamp) {
    (void)userData, (void)frameFlags, (void)timestamp;
    switch (eventType) {
    case DEVICE_EVENT_LINK_UP:
        printf("* linked to the platform\n");
        break;
    case DEVICE_EVENT_ACCESS_DENIED:
        printf("* access denied (%u): check VELANTI_ACCESS_TOKEN\n", info);
        break;
    case DEVICE_EVENT_CALL_REQUEST:
        printf("* call from %s, accepted\n", peer);
        fflush(stdout);
        return 1;
    case DEVICE_EVENT_DATA_CHANNEL_OPEN:
        printf("* %s joined; type away\n", peer);
        pthread_mutex_lock(&lock);
        channelOpen = 1;
        pthread_cond_broadcast(&channelOpened);
        pthread_mutex_unlock(&lock);
        break;
    case DEVICE_EVENT_CUSTOM_DATA: /* flag 0: text; the bytes are not zero-terminated */
        if (flag == 0)
            printf("%s: %.*s\n", peer, size, (const char*)data);
        break;
    case DEVICE_EVENT_PEER_CLOSED:
        printf("* %s left\n", peer);
        break;
    default:
        break;
    }
    fflush(stdout);
    return 0;
}

/* Waits until a data channel is open or a signal came; 1 when open. */
static int WaitForChannel(void) {
    pthread_mutex_lock(&lock);
    while (!channelOpen && !stopRequested) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1; /* a signal does not wake a condition wait: look again each second */
        pthread_cond_timedwait(&channelOpened, &lock, &until);
    }
    const int open = channelOpen;
    pthread_mutex_unlock(&lock);
    return open;
}

int main(int argc, char** argv) {
    const int serve = argc == 5 && strcmp(argv[1], "serve") == 0;
    if (argc != 5 || (!serve && strcmp(argv[1], "call") != 0)) {
        fprintf(stderr, "usage: chat serve|call <host> <port> <device-id>\n"
                        "(token in VELANTI_ACCESS_TOKEN)\n");
        return 2;
    }
    struct sigaction action = {0}; /* without SA_RESTART, so a signal also ends fgets */
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

    if (Velanti_Device_Init() != VELANTI_OK)
        return 1;
    /* Fields not named here are 0; size tells the SDK which fields this program knows. */
    const VelantiDeviceOptions options = {
        .size = sizeof options,
        .kind = VELANTI_INSTANCE_PLATFORM,
        .host = argv[2],
        .port = atoi(argv[3]),
        .deviceId = serve ? argv[4] : NULL, /* NULL: a caller */
        .accessToken = getenv("VELANTI_ACCESS_TOKEN"),
    };
    VelantiDevice device = NULL;
    int result = Velanti_Device_CreateWithOptions(&device, &options, OnEvent, NULL);
    if (result == VELANTI_OK && !serve)
        result = Velanti_Caller_Connect(device, argv[4]);
    if (result != VELANTI_OK)
        fprintf(stderr, "chat: the SDK returned %d\n", result);

    char line[1024];
    while (result == VELANTI_OK && WaitForChannel() && fgets(line, sizeof line, stdin) != NULL) {
        const size_t length = strcspn(line, "\r\n");
        if (length > 0) /* NULL peer: every connected peer */
            Velanti_Device_SendCustomData(device, NULL, 0, line, (int)length);
    }
    if (result == VELANTI_OK && !stopRequested) { /* a second for the last line to leave */
        const struct timespec linger = {1, 0};
        nanosleep(&linger, NULL);
    }
    Velanti_Device_Release(&device);
    Velanti_Device_Deinit();
    return result == VELANTI_OK ? 0 : 1;
}
