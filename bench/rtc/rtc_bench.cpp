// Scenario benchmark of the core RTC library on loopback: time from create-offer to both sides
// connected and to the first received video frame (first connection of the process vs later
// ones, median of 20), and CPU per peer for 640x360 30 fps H.264 + PCMU both ways.
//
//   rtc_bench [connections=20] [cpu-seconds=10] [loss-percent=0]
//
// With a loss percentage (root only) the program first moves into a private network namespace
// whose only interface is lo and drops that share of the UDP packets arriving there, in both
// directions: set-up under loss against the same figures on a clean path.
#include "lossy_network.h"
#include "rtc_media_records.h"

#include <velanti/core_rtc.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Measures, on loopback, how long two in-process peers take from create-offer to connected and to
// the first received video frame, then how much CPU they use while streaming both ways. main
// encodes the clips, initializes the library, and then for each connection builds two Peers and
// runs Connect, waiting on each side's connected flag. A sender thread runs Stream from a to b
// until b's first video frame arrives. Library callbacks update Peer fields under Peer::mutex and
// notify `changed`, and Wait re-checks its predicate on each notification. rtc is set in main
// before any Peer is created.
const CoreRtcTable* rtc;

using velanti::rtc::testing::EncodeClip;
using velanti::rtc::testing::EncodedFrame;
using velanti::rtc::testing::EnterLossyNetwork;
using velanti::rtc::testing::MakeFrame;
using velanti::rtc::testing::PutU32;

// Counts non-zero returns of rtcWriteFrame from every sender thread; it is printed only when a
// connection gets no video.
std::atomic<long> writeFailures{0};

void WriteFrame(RtcHandle transceiver, const EncodedFrame& frame, int64_t pts) {
    // MakeFrame packs the payload, its key flag and the pts into the record layout that
    // rtcWriteFrame reads.
    const auto record = MakeFrame(frame.data, frame.key, pts);
    if (rtc->rtcWriteFrame(transceiver, record.data()) != 0)
        ++writeFailures;
}

// One peer connection with an H.264 and a PCMU transceiver, each sendrecv; every callback gets
// `this` as its context. mutex guards connected, description and firstVideo, while the frame
// counters are atomic so that most frames need no lock.
struct Peer {
    std::mutex mutex;
    std::condition_variable changed;
    RtcHandle pc = nullptr, video = nullptr, audio = nullptr;
    bool connected = false;
    std::string description;
    Clock::time_point firstVideo{};
    std::atomic<long> videoFrames{0}, audioFrames{0};

    // Only CONNECTED sets the flag, but every state report notifies so that waiters re-check their
    // predicates.
    static int OnState(void* c, int state) {
        auto* p = static_cast<Peer*>(c);
        std::lock_guard lock(p->mutex);
        if (state == RTC_STATE_CONNECTED)
            p->connected = true;
        p->changed.notify_all();
        return 0;
    }
    static int OnFrame(void* c, int kind, int, void*) {
        auto* p = static_cast<Peer*>(c);
        if (kind == RTC_FRAME_AUDIO) {
            ++p->audioFrames;
            return 0;
        }
        if (kind != RTC_FRAME_VIDEO) // key-frame requests
            return 0;
        // The post-increment sees 0 only once, so firstVideo is stamped by the first video frame
        // alone. The lock lets a waiter in Wait observe the timestamp.
        if (p->videoFrames++ == 0) {
            std::lock_guard lock(p->mutex);
            p->firstVideo = Clock::now();
            p->changed.notify_all();
        }
        return 0;
    }
    static int OnDescription(void* c, int, char* sdp) {
        auto* p = static_cast<Peer*>(c);
        std::lock_guard lock(p->mutex);
        p->description = sdp;
        p->changed.notify_all();
        return 0;
    }
    // Returns the predicate's value, evaluated under mutex, after at most 10 s; false means it
    // timed out with the predicate still false.
    template <typename F> bool Wait(F f) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), f);
    }

    void Create() {
        std::vector<uint8_t> config(VELANTI_RTC_CONFIG_SIZE, 0);
        PutU32(config, VELANTI_RTC_CONFIG_POLICY, 2);
        rtc->rtcCreatePeerConnection(&pc, config.data(), OnState, this);
        const uint32_t direction = RTC_DIRECTION_SENDRECV;
        // Binding `handle` to &video and then &audio lets rtcAddTransceiver write each new handle
        // straight into its member.
        for (auto [codec, kind, handle] :
             {std::tuple{RTC_CODEC_H264, RTC_TRACK_KIND_VIDEO, &video},
              std::tuple{RTC_CODEC_PCMU, RTC_TRACK_KIND_AUDIO, &audio}}) {
            std::vector<uint8_t> track(VELANTI_RTC_TRACK_SIZE, 0);
            PutU32(track, VELANTI_RTC_TRACK_CODEC, uint32_t(codec));
            PutU32(track, VELANTI_RTC_TRACK_KIND, uint32_t(kind));
            rtc->rtcAddTransceiver(handle, pc, track.data(), &direction, OnFrame, this);
        }
    }
    void Release() {
        // The handles are passed by address to each free call, and the transceivers are freed
        // before their peer connection.
        rtc->rtcFreeTransceiver(&video);
        rtc->rtcFreeTransceiver(&audio);
        rtc->rtcFreePeerConnection(&pc);
    }
};

// Offer/answer between two fresh peers; returns false when something did not arrive.
bool Connect(Peer& a, Peer& b) {
    rtc->rtcCreateOffer(a.pc, Peer::OnDescription, &a);
    if (!a.Wait([&] { return !a.description.empty(); }))
        return false;
    // b accepts only once a's offer text has arrived; b's answer comes back through its own
    // OnDescription.
    rtc->rtcAcceptOffer(b.pc, a.description.c_str(), Peer::OnDescription, &b);
    if (!b.Wait([&] { return !b.description.empty(); }))
        return false;
    // A true result means only that a took the answer; callers still wait for both connected
    // flags.
    return rtc->rtcSetRemoteAnswer(a.pc, b.description.c_str()) == 0;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy and sorts it; an even count gives the upper middle, so 20 values give index
// 10, the 11th smallest. Empty input gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// User plus system time of the whole process, so library threads and sender threads are all
// included.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sends video at 30 fps and audio every 20 ms from a key frame on, until stop.
// Returns the number of video frames written.
long Stream(Peer& p, const std::vector<EncodedFrame>& video, const std::vector<EncodedFrame>& audio,
            const std::atomic<bool>& stop) {
    const auto start = Clock::now();
    size_t v = 0, a = 0;
    while (!stop) {
        const auto now = Clock::now() - start;
        // units are 100 ns ticks, and units/10 is microseconds. Video frame v is due at v*33333 us
        // and audio frame a at a*20000 us. After 100 ms that is 100000 us, so video frames 0-3 and
        // audio frames 0-5 are written in one catch-up burst.
        const int64_t units =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
        while (!stop && v * 33333 <= size_t(units / 10)) {
            // The clip loops by index modulo its length; pts advances by 333333 ticks (33.3 ms)
            // per video frame.
            WriteFrame(p.video, video[v % video.size()], int64_t(v) * 333333);
            ++v;
        }
        while (!stop && a * 20000 <= size_t(units / 10)) {
            WriteFrame(p.audio, audio[a % audio.size()], int64_t(a) * 200000);
            ++a;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The count includes writes that rtcWriteFrame rejected.
    return long(v);
}

} // namespace

int main(int argc, char** argv) {
    const int connections = argc > 1 ? std::atoi(argv[1]) : 20;
    const int cpuSecondsWanted = argc > 2 ? std::atoi(argv[2]) : 10;
    const int lossPercent = argc > 3 ? std::atoi(argv[3]) : 0;
    if (lossPercent > 0) {
        // With a positive loss percentage, the rest of the run happens in the lossy namespace; if
        // entering it fails, the program exits with 1.
        if (!EnterLossyNetwork(lossPercent))
            return 1;
        std::printf("%d %% of UDP packets dropped each way\n", lossPercent);
    }
    // The last argument, 0, keeps a value already present in the environment.
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 0);
    gst_init(nullptr, nullptr);
    rtc = VelantiRtc_GetOperationTable();

    // Encoded before the library starts, so the clock below only sees the library.
    const auto video = EncodeClip(
        "videotestsrc num-buffers=300 pattern=ball ! video/x-raw,width=640,height=360,"
        "framerate=30/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=1000 "
        "key-int-max=30 ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,"
        "alignment=au ! appsink name=out sync=false");
    // 160 samples at 8000 Hz are 20 ms per buffer, which matches Stream's audio cadence; 500
    // buffers make 10 s, as do the 300 video frames at 30 fps.
    const auto audio = EncodeClip("audiotestsrc num-buffers=500 samplesperbuffer=160 ! "
                                  "audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc ! "
                                  "appsink name=out sync=false");

    auto t = Clock::now();
    if (rtc->rtcInitialize() != 0) {
        std::fprintf(stderr, "rtcInitialize failed\n");
        return 1;
    }
    std::printf("rtcInitialize: %.1f ms (certificate and plugins)\n", Ms(Clock::now() - t));

    std::vector<double> connected, firstFrame;
    // Runs connections+1 times: index 0 is the process's first connection, reported on its own,
    // and the other `connections` runs feed the medians.
    for (int i = 0; i < connections + 1; ++i) {
        Peer a, b;
        a.Create();
        b.Create();
        // The clock starts after Create, so each figure runs from create-offer.
        const auto t0 = Clock::now();
        if (!Connect(a, b) || !a.Wait([&] { return a.connected; }) ||
            !b.Wait([&] { return b.connected; })) {
            std::fprintf(stderr, "connection %d failed\n", i);
            return 1;
        }
        const auto tConnected = Clock::now();
        std::atomic<bool> stop{false};
        std::thread sender([&] { Stream(a, video, audio, stop); });
        // stop is set whether or not video arrived, so the sender thread always ends before the
        // next step.
        const bool got = b.Wait([&] { return b.firstVideo != Clock::time_point{}; });
        stop = true;
        sender.join();
        if (!got) {
            std::fprintf(stderr,
                         "no video on connection %d (audio frames %ld, failed writes %ld)\n", i,
                         b.audioFrames.load(), writeFailures.load());
            if (std::getenv("RTC_BENCH_DUMP"))
                std::fprintf(stderr, "offer:\n%s\nanswer:\n%s\n", a.description.c_str(),
                             b.description.c_str());
            a.Release();
            b.Release();
            rtc->rtcShutdown();
            return 1;
        }
        // Both figures are measured from the same t0, so firstFrame includes the connect time.
        connected.push_back(Ms(tConnected - t0));
        firstFrame.push_back(Ms(b.firstVideo - t0));
        a.Release();
        b.Release();
    }
    std::printf("create-offer -> both connected: first %.1f ms, later median %.1f ms (n=%d)\n",
                connected[0], Median({connected.begin() + 1, connected.end()}), connections);
    std::printf("create-offer -> first video frame: first %.1f ms, later median %.1f ms\n",
                firstFrame[0], Median({firstFrame.begin() + 1, firstFrame.end()}));

    {
        Peer a, b;
        a.Create();
        b.Create();
        if (!Connect(a, b) || !a.Wait([&] { return a.connected; }) ||
            !b.Wait([&] { return b.connected; }))
            return 1;
        std::atomic<bool> stop{false};
        // The baseline is taken after connecting, so set-up CPU is excluded.
        const double cpu0 = CpuSeconds();
        const auto w0 = Clock::now();
        long sentByA = 0, sentByB = 0;
        std::thread sa([&] { sentByA = Stream(a, video, audio, stop); });
        std::thread sb([&] { sentByB = Stream(b, video, audio, stop); });
        std::this_thread::sleep_for(std::chrono::seconds(cpuSecondsWanted));
        stop = true;
        sa.join();
        sb.join();
        // The wall time includes the joins, matching the CPU interval.
        const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        const double cpu = CpuSeconds() - cpu0;
        // Frames still waiting for a retransmission arrive within the jitter buffer's latency.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // Both peers share this process, so the per-peer share is half the total: 0.3 CPU seconds
        // per wall second prints 30% both and 15% per peer. b's video count is compared with what
        // a sent, and a's with what b sent.
        std::printf("640x360 30 fps H.264 (~1 Mbit/s) + PCMU both ways, %.0f s: CPU %.1f%% of one "
                    "core per peer (%.1f%% both); video frames delivered %ld of %ld and %ld of "
                    "%ld, audio received %ld/%ld\n",
                    wall, 100 * cpu / wall / 2, 100 * cpu / wall, b.videoFrames.load(), sentByA,
                    a.videoFrames.load(), sentByB, b.audioFrames.load(), a.audioFrames.load());
        a.Release();
        b.Release();
    }
    // Shutdown comes after every Peer has been released.
    rtc->rtcShutdown();
    return 0;
}
