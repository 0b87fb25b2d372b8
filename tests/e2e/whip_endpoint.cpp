// velanti-whip-endpoint: a minimal WHIP ingest endpoint for end-to-end tests. It answers POSTed
// offers with the core RTC library ("201 Created", the answer, a relative Location per session),
// counts the media it receives and ends a session on DELETE of its Location.
//   velanti-whip-endpoint <port> [options]      (listens on 127.0.0.1 only)
//     --token T          every request needs "Authorization: Bearer T" (else 401)
//     --redirect         a POST to any path but /whip/ingest is sent there with a 307
//     --ice-server URL [--ice-user U --ice-credential C]
//                        announced in a Link ice-server line on OPTIONS and 201 replies
//                        (repeatable; user and credential apply to the URL before them)
// Lines on standard output: "listening", "connected", "deleted", "sessions open N",
// "refused <method> 401", "redirected", and once a second
// "stats video_frames=.. audio_frames=.. sessions=.. deletes=..". The token is never printed.
#include <velanti/core_rtc.h>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Operation table of the core RTC library, set once in main before any session exists; every
// helper below calls through it, so none of them may run before main has checked it is non-null
// and initialized.
const CoreRtcTable* gRtc = nullptr;
// Set by the SIGTERM and SIGINT handlers and polled by both the accept loop and the stats thread,
// so a signal ends the first within one 200-ms select timeout and the second after its current
// one-second sleep.
std::atomic<bool> gStop{false};
// Counted across all sessions together by OnFrame, on whatever threads the library calls it from,
// and read by the stats thread; atomic for that reason.
std::atomic<long> gVideoFrames{0};
std::atomic<long> gAudioFrames{0};

// One WHIP session: the peer connection, at most one video and one audio transceiver, and the
// answer that OnDescription hands to Answer under the mutex and condition variable.
struct Session {
    RtcHandle connection = nullptr;
    RtcHandle video = nullptr;
    RtcHandle audio = nullptr;
    std::mutex mutex;
    std::condition_variable ready;
    // Stays empty until the library delivers the local description; Answer waits for it to become
    // non-empty.
    std::string answer;
};

// State callback of every peer connection: each numeric state is printed, and the connected state
// also prints the "connected" line the tests wait for.
int OnState(void*, int state) {
    std::printf("whip-endpoint: state %d\n", state);
    if (state == RTC_STATE_CONNECTED)
        std::printf("whip-endpoint: connected\n");
    std::fflush(stdout);
    return 0;
}

// Frame callback of both transceivers; any kind other than video is counted as audio, and the
// other arguments are ignored, so only the number of frames is kept.
int OnFrame(void*, int kind, int, void*) {
    (kind == RTC_FRAME_VIDEO ? gVideoFrames : gAudioFrames)++;
    return 0;
}

// Called by the library once the answer is ready; a null description is stored as an empty string,
// which leaves Answer waiting until its timeout and the POST then fails with 500.
int OnDescription(void* custom, int, char* sdp) {
    auto* session = static_cast<Session*>(custom);
    std::lock_guard lock(session->mutex);
    session->answer = sdp != nullptr ? sdp : "";
    session->ready.notify_all();
    return 0;
}

// Fills a track record: the whole record is zeroed, codec and kind are written little-endian four
// bytes each whatever the host order, and the two labels are copied as NUL-terminated strings. For
// example codec 0x0102 becomes bytes 02 01 00 00 at the codec offset.
void StoreTrack(uint8_t* track, int codec, const char* label, int kind) {
    std::memset(track, 0, VELANTI_RTC_TRACK_SIZE);
    for (int i = 0; i < 4; ++i) {
        track[VELANTI_RTC_TRACK_CODEC + i] = static_cast<uint8_t>(codec >> (8 * i));
        track[VELANTI_RTC_TRACK_KIND + i] = static_cast<uint8_t>(kind >> (8 * i));
    }
    std::strcpy(reinterpret_cast<char*>(track + VELANTI_RTC_TRACK_LABEL), label);
    std::strcpy(reinterpret_cast<char*>(track + VELANTI_RTC_TRACK_STREAM_LABEL), "0");
}

// Builds the peer connection for one offer and returns the answer SDP, or an empty string when
// creation or acceptance fails or no answer arrives within ten seconds; on failure the caller must
// still Close the session to free whatever handles were made.
std::string Answer(Session& session, const std::string& offer) {
    uint8_t config[VELANTI_RTC_CONFIG_SIZE] = {};
    // Only the policy byte of the otherwise zeroed configuration is set.
    config[VELANTI_RTC_CONFIG_POLICY] = 2;
    if (gRtc->rtcCreatePeerConnection(&session.connection, config, OnState, &session) != 0)
        return "";
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    uint8_t track[VELANTI_RTC_TRACK_SIZE];
    // The offer is searched as plain text: a video section gets H.265 if H265/90000 appears
    // anywhere in the offer, else H.264, so an offer listing both gets H.265.
    if (offer.find("m=video ") != std::string::npos) {
        StoreTrack(track,
                   offer.find(" H265/90000") != std::string::npos ? RTC_CODEC_H265 : RTC_CODEC_H264,
                   "0", RTC_TRACK_KIND_VIDEO);
        gRtc->rtcAddTransceiver(&session.video, session.connection, track, &direction, OnFrame,
                                &session);
    }
    // Audio takes PCMA before PCMU before Opus by plain substring match, so an offer listing PCMU
    // and PCMA gets PCMA, and one listing neither gets Opus.
    if (offer.find("m=audio ") != std::string::npos) {
        StoreTrack(track,
                   offer.find(" PCMA/8000") != std::string::npos   ? RTC_CODEC_PCMA
                   : offer.find(" PCMU/8000") != std::string::npos ? RTC_CODEC_PCMU
                                                                   : RTC_CODEC_OPUS,
                   "1", RTC_TRACK_KIND_AUDIO);
        gRtc->rtcAddTransceiver(&session.audio, session.connection, track, &direction, OnFrame,
                                &session);
    }
    // The lock is held from before the offer is accepted, so OnDescription can only store the
    // answer once wait_for has released the mutex and no notification is lost between acceptance
    // and the wait.
    std::unique_lock lock(session.mutex);
    if (gRtc->rtcAcceptOffer(session.connection, offer.c_str(), OnDescription, &session) != 0)
        return "";
    // The predicate guards against spurious wakeups; after ten seconds without an answer the
    // still-empty string is returned.
    session.ready.wait_for(lock, std::chrono::seconds(10), [&] { return !session.answer.empty(); });
    return session.answer;
}

// Transceivers are freed before the connection they were added to, and each null check lets this
// run on a session that Answer built only in part.
void Close(Session& session) {
    if (session.video != nullptr)
        gRtc->rtcFreeTransceiver(&session.video);
    if (session.audio != nullptr)
        gRtc->rtcFreeTransceiver(&session.audio);
    if (session.connection != nullptr)
        gRtc->rtcFreePeerConnection(&session.connection);
}

// Sends the whole response in one call: extraHeaders must already end in CRLF, every reply closes
// the connection, and MSG_NOSIGNAL keeps a client that has gone away from raising SIGPIPE.
void Reply(int client, const char* status, const std::string& extraHeaders,
           const std::string& body) {
    std::string text = std::string("HTTP/1.1 ") + status + "\r\n" + extraHeaders +
                       "Content-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    send(client, text.data(), text.size(), MSG_NOSIGNAL);
}

// A header that appears twice keeps only its last value, since each line overwrites its map entry.
struct Request {
    std::string method, path, body;
    std::map<std::string, std::string> headers; // names in lower case
};

// Reads one request (head and Content-Length body).
bool ReadRequest(int client, Request& request) {
    std::string data;
    char chunk[4096];
    size_t headEnd = std::string::npos;
    // Reads until the blank line ending the head; gives up when the peer closes, recv fails, or
    // more than 65536 bytes are buffered without finding it.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0 || data.size() > 65536)
            return false;
        data.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, headEnd);
    // The request line is split at its first two spaces: "POST /whip/ingest HTTP/1.1" gives method
    // POST and path /whip/ingest; fewer than two spaces fails the read and the caller answers 400.
    const size_t space1 = head.find(' ');
    const size_t space2 = head.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos)
        return false;
    request.method = head.substr(0, space1);
    request.path = head.substr(space1 + 1, space2 - space1 - 1);
    // Each header line runs from just past one CRLF to the next, or to the end of the head for the
    // last one; lines without a colon are skipped, and "Content-Length:  12" is stored as
    // "content-length" with value "12".
    for (size_t at = head.find("\r\n"); at != std::string::npos;) {
        const size_t next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const size_t value = line.find_first_not_of(' ', colon + 1);
            request.headers[name] = value == std::string::npos ? "" : line.substr(value);
        }
        at = next;
    }
    const auto length = request.headers.find("content-length");
    // A missing or non-numeric Content-Length gives 0, so the body is whatever followed the head
    // in the buffered data; bytes beyond the stated length are kept.
    const size_t bodyLength =
        length == request.headers.end() ? 0 : std::strtoul(length->second.c_str(), nullptr, 10);
    request.body = data.substr(headEnd + 4);
    // Keeps reading until at least Content-Length bytes are in; a connection closed earlier fails
    // the read.
    while (request.body.size() < bodyLength) {
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        request.body.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

struct Settings {
    // Empty means no authorization check at all.
    std::string token;
    bool redirect = false;
    std::string links; // "Link: ...\r\n" lines
};

// Each line is flushed at once so a test reading the pipe sees it without waiting for the buffer
// to fill.
void Say(const std::string& line) {
    std::printf("whip-endpoint: %s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: velanti-whip-endpoint <port> [--token T] [--redirect] "
                    "[--ice-server URL [--ice-user U --ice-credential C]]...\n");
        // Exit status 2 when the port is missing, 0 for --help.
        return argc < 2 ? 2 : 0;
    }
    Settings settings;
    std::string link;
    // Closes the Link line under construction: appends it when non-empty and clears it, so it runs
    // before each new --ice-server and once after all options. For example "--ice-server turn:h
    // --ice-user u" yields Link: <turn:h>; rel="ice-server"; username="u".
    auto endLink = [&] {
        if (!link.empty())
            settings.links += "Link: " + link + "\r\n";
        link.clear();
    };
    // An option without its value, or --ice-user or --ice-credential before any --ice-server,
    // falls through to the unknown-option error with status 2.
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--token" && hasValue) {
            settings.token = argv[++i];
        } else if (option == "--redirect") {
            settings.redirect = true;
        } else if (option == "--ice-server" && hasValue) {
            endLink();
            link = "<" + std::string(argv[++i]) + ">; rel=\"ice-server\"";
        } else if (option == "--ice-user" && hasValue && !link.empty()) {
            link += "; username=\"" + std::string(argv[++i]) + "\"";
        } else if (option == "--ice-credential" && hasValue && !link.empty()) {
            link += "; credential=\"" + std::string(argv[++i]) + "\"; credential-type=\"password\"";
        } else {
            std::fprintf(stderr, "velanti-whip-endpoint: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    endLink();
    // The capture-less lambdas convert to plain signal handlers; each does nothing but an atomic
    // store.
    std::signal(SIGTERM, [](int) { gStop = true; });
    std::signal(SIGINT, [](int) { gStop = true; });
    // The library is initialized before the socket exists, so a failure exits 1 before "listening"
    // is ever printed.
    gRtc = VelantiRtc_GetOperationTable();
    if (gRtc == nullptr || gRtc->rtcInitialize() != 0)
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
    Say("listening");

    // Touched only on this thread; the stats thread reads openSessions instead, which is reset
    // after each insert or erase.
    std::map<int, std::unique_ptr<Session>> sessions; // by the number in their Location
    int nextSession = 1;
    std::atomic<int> openSessions{0};
    std::atomic<int> deletes{0};
    // Captures locals by reference; it is joined before main returns, so they outlive it, and its
    // last line can come up to a second after the stop.
    std::thread stats([&] {
        while (!gStop) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::printf("whip-endpoint stats video_frames=%ld audio_frames=%ld sessions=%d "
                        "deletes=%d\n",
                        gVideoFrames.load(), gAudioFrames.load(), openSessions.load(),
                        deletes.load());
            std::fflush(stdout);
        }
    });
    const std::string kSessionPrefix = "/whip/session/";
    // One client at a time: each accepted connection is read, answered and closed before the next
    // accept, and a POST holds the loop for up to the ten seconds Answer may wait.
    while (!gStop) {
        timeval wait{0, 200000};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener, &readable);
        if (select(listener + 1, &readable, nullptr, nullptr, &wait) <= 0)
            continue;
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        Request request;
        // A reference into request, so it sees the method ReadRequest fills in.
        const std::string& method = request.method;
        if (!ReadRequest(client, request)) {
            // Bad requests are answered before the token check; after that the token is checked on
            // every method, OPTIONS and DELETE included, and a refusal prints only the method.
            Reply(client, "400 Bad Request", "", "");
        } else if (!settings.token.empty() &&
                   request.headers["authorization"] != "Bearer " + settings.token) {
            Reply(client, "401 Unauthorized", "WWW-Authenticate: Bearer\r\n", "");
            Say("refused " + method + " 401");
        } else if (method == "OPTIONS") {
            Reply(client, "204 No Content", settings.links + "Allow: OPTIONS, POST, DELETE\r\n",
                  "");
        } else if (method == "POST" && settings.redirect && request.path != "/whip/ingest") {
            Reply(client, "307 Temporary Redirect", "Location: /whip/ingest\r\n", "");
            Say("redirected");
        } else if (method == "POST") {
            // Allocated on the heap so the address given to the library as callback context stays
            // the same after the pointer is moved into the map.
            auto session = std::make_unique<Session>();
            const std::string answer = Answer(*session, request.body);
            if (answer.empty()) {
                Close(*session);
                Reply(client, "500 Internal Server Error", "", "");
            } else {
                // Ids only grow and are never reused, so the first 201 names /whip/session/1 and a
                // deleted Location answers 404 afterwards.
                const int id = nextSession++;
                sessions[id] = std::move(session);
                openSessions = static_cast<int>(sessions.size());
                Reply(client, "201 Created",
                      "Content-Type: application/sdp\r\nLocation: " + kSessionPrefix +
                          std::to_string(id) + "\r\n" + settings.links,
                      answer);
                Say("sessions open " + std::to_string(sessions.size()));
            }
        } else if (method == "DELETE" && request.path.rfind(kSessionPrefix, 0) == 0 &&
                   sessions.count(std::atoi(request.path.c_str() + kSessionPrefix.size())) != 0) {
            auto found = sessions.find(std::atoi(request.path.c_str() + kSessionPrefix.size()));
            Close(*found->second);
            sessions.erase(found);
            openSessions = static_cast<int>(sessions.size());
            ++deletes;
            Reply(client, "200 OK", "", "");
            Say("deleted");
            Say("sessions open " + std::to_string(sessions.size()));
        } else if (method == "DELETE") {
            Reply(client, "404 Not Found", "", "");
        } else {
            // Any method other than OPTIONS, POST and DELETE.
            Reply(client, "405 Method Not Allowed", "", "");
        }
        close(client);
    }
    // Sessions still open at stop are freed before the stats thread is joined and the library shut
    // down.
    for (auto& [id, session] : sessions)
        Close(*session);
    stats.join();
    close(listener);
    gRtc->rtcShutdown();
    return 0;
}
