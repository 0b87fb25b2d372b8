/*
 * lan_pair: a LAN service and a LAN client in one process, without a platform. The client links
 * to the service, the service accepts its call, and the two exchange one data-channel message
 * each way: the service says "ping", the client answers "pong".
 *
 *   [VELANTI_LAN_KEY=<shared key>] lan_pair <port>
 *
 * With VELANTI_LAN_KEY set, both ends use the key: the service admits only clients that prove
 * they hold it. Exits 0 once "pong" reached the service, 1 after 30 s without it.
 */
#define _POSIX_C_SOURCE 200809L /* POSIX threads, clocks and signals in strict C11 */
#include <velanti_open.h>

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* What each end has seen so far; the events of both ends arrive on the SDK's threads. */
typedef struct Progress {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    char servicePeer[64]; /* the client as the service names it */
    int serviceOpen, clientGotPing, serviceGotPong;
} Progress;

static Progress progress = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, "", 0, 0, 0};

/* One function for both ends: userData tells them apart ("service" or "client"). */
static int OnEvent(void* userData, const char* peer, int eventType, uint32_t info, int flag,
                   const void* data, int size, int frameFlags, uint64_t timestamp) {
    (void)info, (void)flag, (void)frameFlags, (void)timestamp;
    const int isService = strcmp((const char*)userData, "service") == 0;
    pthread_mutex_lock(&progress.lock);
    switch (eventType) {
    case DEVICE_EVENT_CALL_REQUEST: /* the client asks for a call as soon as it is linked */
        printf("service: call request from %s, accepted\n", peer);
        pthread_mutex_unlock(&progress.lock);
        return 1;
    case DEVICE_EVENT_ACCESS_DENIED: /* the service refused the client's key */
        printf("client: the service refused the LAN key\n");
        break;
    case DEVICE_EVENT_DATA_CHANNEL_OPEN: /* messages can go to this peer from now on */
        printf("%s: data channel to %s open\n", (const char*)userData, peer);
        if (isService) {
            snprintf(progress.servicePeer, sizeof progress.servicePeer, "%s", peer);
            progress.serviceOpen = 1;
        }
        break;
    case DEVICE_EVENT_CUSTOM_DATA: /* data is not zero-terminated: compare with its size */
        printf("%s: received \"%.*s\"\n", (const char*)userData, size, (const char*)data);
        if (!isService && size == 4 && memcmp(data, "ping", 4) == 0)
            progress.clientGotPing = 1;
        if (isService && size == 4 && memcmp(data, "pong", 4) == 0)
            progress.serviceGotPong = 1;
        break;
    default:
        break;
    }
    fflush(stdout);
    pthread_cond_broadcast(&progress.changed);
    pthread_mutex_unlock(&progress.lock);
    return 0;
}

/* Waits (with progress.lock held) until *flag is non-zero or the deadline passes. */
static int WaitFor(const int* flag, const struct timespec* deadline) {
    while (!*flag)
        if (pthread_cond_timedwait(&progress.changed, &progress.lock, deadline) != 0)
            return *flag;
    return 1;
}

/* An instance of `kind` with the shared settings; the same call makes either end. */
static VelantiDevice Create(int kind, int port, const char* name) {
    VelantiDeviceOptions options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.kind = kind;
    options.host = "127.0.0.1";                                /* where the client links to */
    options.port = port;                                       /* where the service listens */
    options.deviceId = "00000000-0000-0000-0000-000000000000"; /* the LAN client's identity */
    options.lanKey = getenv("VELANTI_LAN_KEY");                /* NULL: no key */
    VelantiDevice device = NULL;
    const int result = Velanti_Device_CreateWithOptions(&device, &options, OnEvent, (void*)name);
    if (result != VELANTI_OK)
        fprintf(stderr, "lan_pair: creating the %s returned %d\n", name, result);
    return device;
}

int main(int argc, char** argv) {
    const int port = argc == 2 ? atoi(argv[1]) : 0;
    if (port <= 0 || port > 65535) {
        fprintf(stderr, "usage: lan_pair <port>   (optional key in VELANTI_LAN_KEY)\n");
        return 2;
    }
    if (Velanti_Device_Init() != VELANTI_OK)
        return 1;
    /* The service listens on every local address unless VELANTI_LAN_BIND_ADDRESS names one. */
    VelantiDevice service = Create(VELANTI_INSTANCE_LAN_SERVICE, port, "service");
    VelantiDevice client = Create(VELANTI_INSTANCE_LAN_CLIENT, port, "client");
    int success = 0;
    if (service != NULL && client != NULL) {
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 30;
        /* The sends happen here, on the application's thread; the callback only records. */
        pthread_mutex_lock(&progress.lock);
        const int serviceReady = WaitFor(&progress.serviceOpen, &deadline);
        char peer[64];
        snprintf(peer, sizeof peer, "%s", progress.servicePeer);
        pthread_mutex_unlock(&progress.lock);
        if (serviceReady)
            Velanti_Device_SendCustomData(service, peer, 0, "ping", 4); /* 0: a text message */
        pthread_mutex_lock(&progress.lock);
        const int gotPing = serviceReady && WaitFor(&progress.clientGotPing, &deadline);
        pthread_mutex_unlock(&progress.lock);
        if (gotPing) /* NULL peer: to every peer of the client, which has just the service */
            Velanti_Device_SendCustomData(client, NULL, 0, "pong", 4);
        pthread_mutex_lock(&progress.lock);
        success = gotPing && WaitFor(&progress.serviceGotPong, &deadline);
        pthread_mutex_unlock(&progress.lock);
    }
    /* Release each instance from this thread, never from inside OnEvent. */
    Velanti_Device_Release(&client);
    Velanti_Device_Release(&service);
    Velanti_Device_Deinit();
    printf(success ? "lan_pair: ping and pong exchanged\n" : "lan_pair: no exchange in 30 s\n");
    return success ? 0 : 1;
}
