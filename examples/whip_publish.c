/*
 * whip_publish: publishes a tone (G.711 µ-law) to a WHIP endpoint, with an access token, for a
 * number of seconds, then ends the session. WHIP: POST the SDP offer, get the answer and the
 * session's Location back, DELETE that Location at the end.
 *
 *   VELANTI_WHIP_TOKEN=<token> whip_publish http://<host>[:<port>]/<path> [seconds, default 5]
 *
 * The HTTP here is the least WHIP needs, over plain TCP; an endpoint behind https needs an HTTP
 * library. Exits 0 when the endpoint accepted the offer and the session was deleted.
 */
#define _POSIX_C_SOURCE 200809L /* getaddrinfo, strndup, clock_nanosleep in strict C11 */
#include <velanti_open.h>

#include <netdb.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h> /* strncasecmp */
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t offerMade = PTHREAD_COND_INITIALIZER;
static char* offer; /* the publisher's SDP offer, once made; guarded by lock */

static int OnEvent(void* userData, const char* peer, int eventType, uint32_t info, int flag,
                   const void* data, int size, int frameFlags, uint64_t timestamp) {
    (void)userData, (void)info, (void)flag, (void)frameFlags, (void)timestamp;
    if (eventType == DEVICE_EVENT_SDP_OFFER) { /* may come before Whip_Create returns */
        pthread_mutex_lock(&lock);
        offer = strndup(data, (size_t)size);
        pthread_cond_signal(&offerMade);
        pthread_mutex_unlock(&lock);
    } else if (eventType == DEVICE_EVENT_PEER_CONNECTED) {
        printf("connected to the endpoint (%s)\n", peer);
        fflush(stdout);
    }
    return 0;
}

/* One HTTP/1.1 request; the whole reply lands in reply. Returns the status code, or -1. */
static int Http(const char* method, const char* host, const char* port, const char* path,
                const char* body, char* reply, size_t replySize) {
    struct addrinfo hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM}, *found = NULL;
    if (getaddrinfo(host, port, &hints, &found) != 0)
        return -1;
    const int fd = socket(found->ai_family, found->ai_socktype, 0);
    const int linked = fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) == 0;
    freeaddrinfo(found);
    const char* token = getenv("VELANTI_WHIP_TOKEN"); /* never printed */
    char head[9000];
    const int headLength =
        snprintf(head, sizeof head,
                 "%s %s HTTP/1.1\r\nHost: %s:%s\r\n%s%s%sContent-Type: application/sdp\r\n"
                 "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                 method, path, host, port, token ? "Authorization: Bearer " : "",
                 token ? token : "", token ? "\r\n" : "", body ? strlen(body) : 0);
    size_t got = 0;
    if (linked && headLength < (int)sizeof head && write(fd, head, (size_t)headLength) > 0 &&
        (body == NULL || write(fd, body, strlen(body)) == (ssize_t)strlen(body))) {
        ssize_t n;
        while (got + 1 < replySize && (n = read(fd, reply + got, replySize - 1 - got)) > 0)
            got += (size_t)n; /* the endpoint closes the connection after its reply */
    }
    if (fd >= 0)
        close(fd);
    reply[got] = '\0';
    int status = -1;
    return sscanf(reply, "HTTP/1.%*d %d", &status) == 1 ? status : -1;
}

/* Splits "http://host[:port][/path]"; returns 0 when the text is not such a URL. */
static int ParseUrl(const char* url, char host[256], char port[8], char path[1024]) {
    int used = 0, portUsed = 0;
    if (sscanf(url, "http://%255[^:/]%n", host, &used) != 1)
        return 0;
    strcpy(port, "80");
    if (url[used] == ':' && sscanf(url + used, ":%7[0-9]%n", port, &portUsed) == 1)
        used += portUsed;
    snprintf(path, 1024, "%s", url[used] == '/' ? url + used : "/");
    return url[used] == '/' || url[used] == '\0';
}

int main(int argc, char** argv) {
    char host[256], port[8], path[1024];
    if (argc < 2 || !ParseUrl(argv[1], host, port, path)) {
        fprintf(stderr, "usage: whip_publish http://host[:port]/path [seconds]\n"
                        "(token in VELANTI_WHIP_TOKEN)\n");
        return 2;
    }
    const int seconds = argc > 2 ? atoi(argv[2]) : 5;
    if (Velanti_Device_Init() != VELANTI_OK)
        return 1;
    VelantiDevice publisher = NULL; /* no video, G.711 µ-law audio */
    if (Velanti_Device_Whip_Create(&publisher, OnEvent, NULL, 0, VELANTI_CODEC_PCMU) != 0)
        return 1;
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    pthread_mutex_lock(&lock);
    while (offer == NULL && pthread_cond_timedwait(&offerMade, &lock, &deadline) == 0) {
    }
    pthread_mutex_unlock(&lock);

    static char reply[65536];
    const int status = offer ? Http("POST", host, port, path, offer, reply, sizeof reply) : -1;
    char location[1024] = "";
    const char* field = NULL; /* header names are case-insensitive */
    for (const char* at = strstr(reply, "\r\n"); at != NULL && field == NULL;
         at = strstr(at + 2, "\r\n"))
        field = strncasecmp(at, "\r\nLocation:", 11) == 0 ? at : NULL;
    const char* answer = strstr(reply, "\r\n\r\n");
    if (field != NULL)
        sscanf(field + 11, " %1023[^\r\n]", location);
    printf("offer posted: HTTP %d\n", status);
    int ok = status == 201 && answer != NULL &&
             Velanti_Device_Whip_SetRemoteDescription(publisher, answer + 4) == 0;
    if (ok) { /* a square wave of 400 Hz, 20 ms (160 samples) a frame, in real time */
        unsigned char block[160];
        for (int i = 0; i < 160; ++i) /* 0xA0 and 0x20: the G.711 µ-law codes of +8000, -8000 */
            block[i] = i % 20 < 10 ? 0xA0 : 0x20;
        struct timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int64_t frame = 0; frame < seconds * 50; ++frame) {
            Velanti_Device_SendAudioFrame(publisher, block, sizeof block, frame * 20);
            next.tv_nsec += 20 * 1000000;
            next.tv_sec += next.tv_nsec / 1000000000;
            next.tv_nsec %= 1000000000;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        }
        /* The Location may be relative (a path on the same endpoint) or absolute. */
        char* sessionPath = location;
        if (strncmp(location, "http://", 7) == 0 && strchr(location + 7, '/') != NULL)
            sessionPath = strchr(location + 7, '/');
        const int deleted = Http("DELETE", host, port, sessionPath, NULL, reply, sizeof reply);
        printf("session deleted: HTTP %d\n", deleted);
        ok = deleted >= 200 && deleted < 300;
    }
    Velanti_Device_Release(&publisher);
    Velanti_Device_Deinit();
    free(offer);
    return ok ? 0 : 1;
}
