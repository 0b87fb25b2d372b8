// Connected -> first decoded picture, with the sender honouring DEVICE_EVENT_KEY_FRAME_REQUEST
// and ignoring it, rounds interleaved in one run, for
//  - a call between two SDK instances: a LAN service sends a live H.264 camera-like stream (x264,
//    a key frame every 2 s) to a LAN client that decodes what arrives;
//  - a WHIP publish of the same stream from an SDK WHIP instance into a receiving endpoint made
//    directly on the core library, as the project's WHIP test endpoint does.
// Scenario program, not a test.
//
//   key_frame_bench [rounds]     (default 10 per mode)
#include <velanti/core_rtc.h>
#include <velanti_open.h>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Asks the kernel for an unused loopback TCP port by binding to port 0 and reading back the
// assignment; the socket is closed before returning, so the port is only likely to be free when
// the service binds it.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A live camera stand-in: 640x360 at 30 fps, key frame every 60 pictures, frames to `send`.
class Camera {
public:
    // Starts encoding and the pull thread at once; until SetTarget gives a device, pulled frames
    // are dropped. config-interval=-1 has h264parse put parameter sets before each key frame.
    Camera() {
        pipeline_ = gst_parse_launch(
            "videotestsrc is-live=true pattern=ball ! "
            "video/x-raw,width=640,height=360,framerate=30/1,format=I420 ! "
            "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=60 bitrate=800 ! "
            "video/x-h264,profile=constrained-baseline ! h264parse config-interval=-1 ! "
            "video/x-h264,stream-format=byte-stream,alignment=au ! "
            "appsink name=out sync=false max-buffers=30 drop=true",
            nullptr);
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        thread_ = std::thread([this] { Pull(); });
    }
    // running_ is cleared and the thread joined before the pipeline is stopped, so Pull never
    // touches a freed sink.
    ~Camera() {
        running_ = false;
        thread_.join();
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }
    // Atomic, so Pull picks up a new target on its next frame.
    void SetTarget(VelantiDevice device) { target_ = device; }
    // Only sets a flag; Pull sends the key-unit event on its next pass, at most about 50 ms later.
    void ForceKeyFrame() { wanted_ = true; }

private:
    void Pull() {
        while (running_) {
            // exchange clears the flag, so requests arriving between two passes collapse into one
            // upstream force-key-unit event, sent from the appsink towards x264enc with all
            // headers.
            if (wanted_.exchange(false))
                gst_element_send_event(sink_, gst_video_event_new_upstream_force_key_unit(
                                                  GST_CLOCK_TIME_NONE, TRUE, 0));
            // The 50 ms timeout keeps the loop checking running_ and wanted_ even when no frame
            // arrives.
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), GST_MSECOND * 50);
            if (!sample)
                continue;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            VelantiDevice device = target_.load();
            if (device && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                // A frame counts as key when the delta-unit flag is absent.
                const bool key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
                // Timestamp is steady-clock milliseconds since that clock's epoch.
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    Clock::now().time_since_epoch())
                                    .count();
                Velanti_Device_SendVideoFrame(device, map.data, int(map.size), key ? 1 : 0, ms);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }

    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<bool> wanted_{false};
    std::atomic<VelantiDevice> target_{nullptr};
};

// The receiving end's decoder: the first picture it produces ends the measurement.
class Decoder {
public:
    // Decoded samples are pulled and dropped in the new_sample callback; only the time of the
    // first is recorded.
    Decoder() {
        pipeline_ = gst_parse_launch(
            "appsrc name=in is-live=true format=time "
            "caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! avdec_h264 ! "
            "appsink name=out sync=false emit-signals=false",
            nullptr);
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "out");
        GstAppSinkCallbacks callbacks = {};
        // A capture-less lambda, so it converts to the plain function pointer the callback table
        // needs; the decoder comes in as the user pointer.
        callbacks.new_sample = [](GstAppSink* s, gpointer self) {
            GstSample* sample = gst_app_sink_pull_sample(s);
            if (sample)
                gst_sample_unref(sample);
            static_cast<Decoder*>(self)->PictureDecoded();
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_object_unref(sink);
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Decoder() {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(pipeline_);
    }
    // The bytes are copied into a new buffer, so the caller's memory need not outlive the call;
    // appsrc takes over the buffer.
    void Push(const void* data, int size) {
        GstBuffer* buffer = gst_buffer_new_memdup(data, size_t(size));
        gst_app_src_push_buffer(GST_APP_SRC(src_), buffer);
    }
    // Empty until the decoder has produced a picture.
    std::optional<Clock::time_point> FirstPicture() {
        std::lock_guard lock(mutex_);
        return first_;
    }

private:
    void PictureDecoded() {
        std::lock_guard lock(mutex_);
        if (!first_)
            first_ = Clock::now();
    }
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    std::mutex mutex_;
    std::optional<Clock::time_point> first_;
};

// State of one LAN measurement shared by both callbacks and Measure; the decoder lives inside, so
// each round decodes from scratch and its first picture belongs to that round alone.
struct Round {
    Camera* camera = nullptr;
    bool honourRequests = false;
    Decoder decoder;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Clock::time_point> connected;
    int requests = 0;
};

// Counts every key-frame request and forwards it to the camera only in honouring rounds; answers 1
// to CALL_REQUEST, 0 otherwise.
int OnService(void* user, const char*, int type, uint32_t, int, const void*, int, int, uint64_t) {
    auto* round = static_cast<Round*>(user);
    if (type == DEVICE_EVENT_KEY_FRAME_REQUEST) {
        std::lock_guard lock(round->mutex);
        ++round->requests;
        if (round->honourRequests)
            round->camera->ForceKeyFrame();
    }
    return type == DEVICE_EVENT_CALL_REQUEST ? 1 : 0;
}

// Only the first PEER_CONNECTED time is kept; non-empty video frames go straight to the decoder.
int OnClient(void* user, const char*, int type, uint32_t, int, const void* data, int size, int,
             uint64_t) {
    auto* round = static_cast<Round*>(user);
    if (type == DEVICE_EVENT_PEER_CONNECTED) {
        std::lock_guard lock(round->mutex);
        if (!round->connected)
            round->connected = Clock::now();
    } else if (type == DEVICE_EVENT_VIDEO_FRAME && data && size > 0) {
        round->decoder.Push(data, size);
    }
    round->changed.notify_all();
    return 0;
}

// Milliseconds from the client's PEER_CONNECTED to its first decoded picture; < 0 on failure.
double Measure(Camera& camera, bool honour, int& requests) {
    Round round;
    round.camera = &camera;
    round.honourRequests = honour;
    // A fresh port per round, so a released service cannot collide with the next one.
    const int port = FreePort();
    VelantiDevice service = nullptr, client = nullptr;
    Velanti_Device_Lan_CreateService(&service, port, OnService, &round);
    Velanti_Device_SetChannelInfo(service, VELANTI_CODEC_H264, 0);
    // From here the camera's frames go to the service, which sends them once the client is
    // connected.
    camera.SetTarget(service);
    Velanti_Device_Lan_CreateConnect(&client, "127.0.0.1", port,
                                     "00000000-0000-0000-0000-000000000000", OnClient, &round);
    // Polls every 5 ms for up to 15 s; both times are stamped in callbacks, so the polling
    // interval does not enter the result.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    double ms = -1;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(round.mutex);
        const auto picture = round.decoder.FirstPicture();
        if (round.connected && picture) {
            ms = std::chrono::duration<double, std::milli>(*picture - *round.connected).count();
            break;
        }
    }
    // The camera is detached before the service is released.
    camera.SetTarget(nullptr);
    Velanti_Device_Release(&client);
    Velanti_Device_Release(&service);
    requests = round.requests;
    return ms;
}

// ---- WHIP: the SDK's publisher into an endpoint made on the core library ----

struct WhipRound {
    Camera* camera = nullptr;
    bool honourRequests = false;
    Decoder decoder;
    std::mutex mutex;
    std::condition_variable changed;
    // offer is filled by the publisher's SDP_OFFER event and answer by the endpoint's answer
    // callback; MeasureWhip waits on changed for each to become non-empty.
    std::string offer, answer;
    std::optional<Clock::time_point> connected;
    int requests = 0;
};

// Only a PEER_CONNECTED for the peer "whip" starts the measurement; key-frame requests are counted
// and honoured as in the LAN case.
int OnPublisher(void* user, const char* peer, int type, uint32_t, int, const void* data, int size,
                int, uint64_t) {
    auto* round = static_cast<WhipRound*>(user);
    std::lock_guard lock(round->mutex);
    if (type == DEVICE_EVENT_SDP_OFFER && data && size > 0) {
        round->offer.assign(static_cast<const char*>(data), size_t(size));
    } else if (type == DEVICE_EVENT_PEER_CONNECTED && peer && std::strcmp(peer, "whip") == 0) {
        if (!round->connected)
            round->connected = Clock::now();
    } else if (type == DEVICE_EVENT_KEY_FRAME_REQUEST) {
        ++round->requests;
        if (round->honourRequests)
            round->camera->ForceKeyFrame();
    }
    round->changed.notify_all();
    return 0;
}

// Connection state changes of the endpoint are not used.
int OnEndpointState(void*, int) {
    return 0;
}

// The frame record is a byte layout read at named offsets; memcpy reads the size and data pointer
// without alignment assumptions, and the decoder copies the bytes before returning.
int OnEndpointFrame(void* user, int kind, int, void* record) {
    if (kind != RTC_FRAME_VIDEO || !record)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(record);
    uint32_t size = 0;
    const void* data = nullptr;
    std::memcpy(&size, bytes + VELANTI_RTC_FRAME_DATA_SIZE, sizeof size); // little-endian host
    std::memcpy(&data, bytes + VELANTI_RTC_FRAME_DATA, sizeof data);
    if (data && size > 0)
        static_cast<WhipRound*>(user)->decoder.Push(data, int(size));
    return 0;
}

// A null SDP is stored as empty, which the wait in MeasureWhip treats as no answer yet.
int OnEndpointAnswer(void* user, int, char* sdp) {
    auto* round = static_cast<WhipRound*>(user);
    std::lock_guard lock(round->mutex);
    round->answer = sdp ? sdp : "";
    round->changed.notify_all();
    return 0;
}

// Steps in order: publisher created, its offer awaited up to 10 s, the endpoint accepts it and its
// answer is awaited up to 10 s, the publisher applies the answer, then up to 15 s of polling. Any
// failed step leaves -1 and falls through to cleanup.
double MeasureWhip(Camera& camera, bool honour, int& requests) {
    const CoreRtcTable& rtc = *VelantiRtc_GetOperationTable();
    WhipRound round;
    round.camera = &camera;
    round.honourRequests = honour;
    VelantiDevice publisher = nullptr;
    Velanti_Device_Whip_Create(&publisher, OnPublisher, &round, VELANTI_CODEC_H264, 0);
    camera.SetTarget(publisher);
    // Configuration and track are zero-filled byte records with only the named fields set.
    std::vector<uint8_t> config(VELANTI_RTC_CONFIG_SIZE, 0);
    config[VELANTI_RTC_CONFIG_POLICY] = 2;
    std::vector<uint8_t> track(VELANTI_RTC_TRACK_SIZE, 0);
    track[VELANTI_RTC_TRACK_CODEC] = VELANTI_CODEC_H264;
    track[VELANTI_RTC_TRACK_LABEL] = '0';
    track[VELANTI_RTC_TRACK_STREAM_LABEL] = '0';
    track[VELANTI_RTC_TRACK_KIND] = RTC_TRACK_KIND_VIDEO;
    const uint32_t direction = RTC_DIRECTION_SENDRECV;
    RtcHandle endpoint = nullptr, video = nullptr;
    rtc.rtcCreatePeerConnection(&endpoint, config.data(), OnEndpointState, &round);
    rtc.rtcAddTransceiver(&video, endpoint, track.data(), &direction, OnEndpointFrame, &round);
    std::string offer, answer;
    {
        std::unique_lock lock(round.mutex);
        round.changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return !round.offer.empty(); });
        offer = round.offer;
    }
    double ms = -1;
    if (!offer.empty() &&
        rtc.rtcAcceptOffer(endpoint, offer.c_str(), OnEndpointAnswer, &round) == 0) {
        {
            std::unique_lock lock(round.mutex);
            round.changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return !round.answer.empty(); });
            answer = round.answer;
        }
        if (!answer.empty() &&
            Velanti_Device_Whip_SetRemoteDescription(publisher, answer.c_str()) == 0) {
            const auto deadline = Clock::now() + std::chrono::seconds(15);
            while (Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard lock(round.mutex);
                const auto picture = round.decoder.FirstPicture();
                if (round.connected && picture) {
                    ms = std::chrono::duration<double, std::milli>(*picture - *round.connected)
                             .count();
                    break;
                }
            }
        }
    }
    camera.SetTarget(nullptr);
    Velanti_Device_Release(&publisher);
    rtc.rtcFreeTransceiver(&video);
    rtc.rtcFreePeerConnection(&endpoint);
    // The final read of requests is under the lock, since the round's callbacks share it.
    std::lock_guard lock(round.mutex);
    requests = round.requests;
    return ms;
}

// Averages the two middle values for even counts, e.g. {10,20,30,40} gives 25; -1 when empty.
double Median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    // At least one round; "0" or non-numeric text gives 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Overwrite is 0, so addresses already in the environment take precedence.
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 0);
    setenv("VELANTI_LAN_BIND_ADDRESS", "127.0.0.1", 0);
    // GStreamer must be initialised before Camera and Decoder build pipelines.
    gst_init(&argc, &argv);
    if (Velanti_Device_Init() != 0) {
        std::fprintf(stderr, "SDK initialisation failed\n");
        return 1;
    }
    bool complete = true;
    {
        // One camera serves every round of both scenarios; it is destroyed at the end of this
        // block, before Deinit.
        Camera camera;
        std::this_thread::sleep_for(std::chrono::seconds(1)); // encoder running, as a camera is
        const struct {
            const char* name;
            double (*measure)(Camera&, bool, int&);
        } scenarios[] = {{"LAN call", Measure}, {"WHIP publish", MeasureWhip}};
        for (const auto& scenario : scenarios) {
            std::vector<double> honoured, ignored;
            // Modes alternate within a scenario: even i ignores requests, odd i honours them, and
            // i / 2 + 1 is the round number, e.g. i = 5 is round 3, honoured.
            for (int i = 0; i < 2 * rounds; ++i) {
                const bool honour = i % 2 == 1;
                int requests = 0;
                const double ms = scenario.measure(camera, honour, requests);
                std::printf("%s round %2d %-8s connected -> first decoded picture %7.1f ms (%d "
                            "key-frame requests)\n",
                            scenario.name, i / 2 + 1, honour ? "honoured" : "ignored", ms,
                            requests);
                std::fflush(stdout);
                if (ms >= 0)
                    (honour ? honoured : ignored).push_back(ms);
            }
            std::printf("%s: connected -> first decoded picture, median of %zu / %zu rounds: "
                        "key-frame requests ignored %.1f ms, honoured %.1f ms (goal <= 300 ms)\n",
                        scenario.name, ignored.size(), honoured.size(), Median(ignored),
                        Median(honoured));
            // Complete only if every round of both modes in every scenario produced a measurement.
            complete =
                complete && honoured.size() == size_t(rounds) && ignored.size() == size_t(rounds);
        }
    }
    Velanti_Device_Deinit();
    return complete ? 0 : 1;
}
