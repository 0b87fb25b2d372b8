// velanti-whip-endpoint: a minimal WHIP ingest endpoint for end-to-end tests. It answers POSTed
// offers with the core RTC library, counts the media it receives and ends the session on DELETE.
//   velanti-whip-endpoint <port>      (listens on 127.0.0.1 only)
#include <velanti/core_rtc.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const CoreRtcTable* g_rtc = nullptr;
std::atomic<bool> g_stop{false};
std::atomic<long> g_videoFrames{0};
std::atomic<long> g_audioFrames{0};

struct Session {
    RtcHandle connection = nullptr;
    RtcHandle video = nullptr;
    RtcHandle audio = nullptr;
    std::mutex mutex;
    std::condition_variable ready;
    std::string answer;
};

int OnState(void*, int state) {
    std::printf("whip-endpoint: state %d\n", state);
    if (state == RTC_STATE_CONNECTED)
        std::printf("whip-endpoint: connected\n");
    std::fflush(stdout);
    return 0;
}

int OnFrame(void*, int kind, int, void*) {
    (kind == RTC_FRAME_VIDEO ? g_videoFrames : g_audioFrames)++;
    return 0;
}

int OnDescription(void* custom, int, char* sdp) {
    auto* session = static_cast<Session*>(custom);
    std::lock_guard lock(session->mutex);
    session->answer = sdp != nullptr ? sdp : "";
    session->ready.notify_all();
    return 0;
}

void StoreTrack(uint8_t* track, int codec, const char* label, int kind) {
    std::memset(track, 0, VELANTI_RTC_TRACK_SIZE);
    for (int i = 0; i < 4; ++i) {
        track[VELANTI_RTC_TRACK_CODEC + i] = static_cast<uint8_t>(codec >> (8 * i));
        track[VELANTI_RTC_TRACK_KIND + i] = static_cast<uint8_t>(kind >> (8 * i));
    }
    std::strcpy(reinterpret_cast<char*>(track + VELANTI_RTC_TRACK_LABEL), label);
    std::strcpy(reinterpret_cast<char*>(track + VELANTI_RTC_TRACK_STREAM_LABEL), "0");
}

std::string Answer(Session& session, const std::string& offer) {
    uint8_t config[VELANTI_RTC_CONFIG_SIZE] = {};
    config[VELANTI_RTC_CONFIG_POLICY] = 2;
    if (g_rtc->rtcCreatePeerConnection(&session.connection, config, OnState, &session) != 0)
        return "";
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    uint8_t track[VELANTI_RTC_TRACK_SIZE];
    if (offer.find("m=video ") != std::string::npos) {
        StoreTrack(track, offer.find(" H265/90000") != std::string::npos ? RTC_CODEC_H265
                                                                         : RTC_CODEC_H264,
                   "0", RTC_TRACK_KIND_VIDEO);
        g_rtc->rtcAddTransceiver(&session.video, session.connection, track, &direction, OnFrame,
                                 &session);
    }
    if (offer.find("m=audio ") != std::string::npos) {
        StoreTrack(track, offer.find(" PCMA/8000") != std::string::npos ? RTC_CODEC_PCMA
                          : offer.find(" PCMU/8000") != std::string::npos ? RTC_CODEC_PCMU
                                                                           : RTC_CODEC_OPUS,
                   "1", RTC_TRACK_KIND_AUDIO);
        g_rtc->rtcAddTransceiver(&session.audio, session.connection, track, &direction, OnFrame,
                                 &session);
    }
    std::unique_lock lock(session.mutex);
    if (g_rtc->rtcAcceptOffer(session.connection, offer.c_str(), OnDescription, &session) != 0)
        return "";
    session.ready.wait_for(lock, std::chrono::seconds(10), [&] { return !session.answer.empty(); });
    return session.answer;
}

void Close(Session& session) {
    if (session.video != nullptr)
        g_rtc->rtcFreeTransceiver(&session.video);
    if (session.audio != nullptr)
        g_rtc->rtcFreeTransceiver(&session.audio);
    if (session.connection != nullptr)
        g_rtc->rtcFreePeerConnection(&session.connection);
}

void Reply(int client, const char* status, const std::string& extraHeaders,
           const std::string& body) {
    std::string text = std::string("HTTP/1.1 ") + status + "\r\n" + extraHeaders +
                       "Content-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    send(client, text.data(), text.size(), MSG_NOSIGNAL);
}

// Reads one request (head and Content-Length body).
bool ReadRequest(int client, std::string& method, std::string& path, std::string& body) {
    std::string data;
    char chunk[4096];
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0 || data.size() > 65536)
            return false;
        data.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    const size_t space1 = head.find(' ');
    const size_t space2 = head.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos)
        return false;
    method = head.substr(0, space1);
    path = head.substr(space1 + 1, space2 - space1 - 1);
    size_t length = 0;
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        const size_t at = head.find(name);
        if (at != std::string::npos)
            length = std::strtoul(head.c_str() + at + std::strlen(name), nullptr, 10);
    }
    body = data.substr(headEnd + 4);
    while (body.size() < length) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        body.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: velanti-whip-endpoint <port>\n");
        return argc < 2 ? 2 : 0;
    }
    std::signal(SIGTERM, [](int) { g_stop = true; });
    std::signal(SIGINT, [](int) { g_stop = true; });
    g_rtc = VelantiRtc_GetOperationTable();
    if (g_rtc == nullptr || g_rtc->rtcInitialize() != 0)
        return 1;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0)
        return 1;
    std::printf("whip-endpoint: listening\n");
    std::fflush(stdout);

    Session session;
    std::thread stats([] {
        while (!g_stop) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("whip-endpoint stats video_frames=%ld audio_frames=%ld\n",
                        g_videoFrames.load(), g_audioFrames.load());
            std::fflush(stdout);
        }
    });
    while (!g_stop) {
        timeval wait{0, 200000};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        if (select(listener + 1, &readable, nullptr, nullptr, &wait) <= 0)
            continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string method, path, body;
        if (!ReadRequest(client, method, path, body)) {
            Reply(client, "400 Bad Request", "", "");
        } else if (method == "POST" && session.connection == nullptr) {
            const std::string answer = Answer(session, body);
            if (answer.empty())
                Reply(client, "500 Internal Server Error", "", "");
            else
                Reply(client, "201 Created",
                      "Content-Type: application/sdp\r\nLocation: /whip/session/1\r\n", answer);
        } else if (method == "DELETE" && path == "/whip/session/1") {
            Close(session);
            Reply(client, "200 OK", "", "");
            std::printf("whip-endpoint: deleted\n");
            std::fflush(stdout);
        } else {
            Reply(client, "405 Method Not Allowed", "", "");
        }
        close(client);
    }
    Close(session);
    stats.join();
    close(listener);
    g_rtc->rtcShutdown();
    return 0;
}
