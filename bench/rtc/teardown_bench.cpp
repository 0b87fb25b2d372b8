// Scenario benchmark of the core RTC library's teardown on loopback: what a long run of short
// calls leaves behind in the process, and how long a connection takes to learn that its peer
// hung up.
//
// Each call: two connections (H.264 + PCMU transceivers and a data channel), offer/answer,
// connected, media both ways for a moment; then the caller frees its connection (the hang-up)
// and the answerer frees its own once it has reported the peer gone (or at once, after the first
// `hangups` calls). Descriptors (/proc/self/fd), threads (/proc/self/task) and RSS are printed
// after the first call and every 20 calls.
//
//   teardown_bench [calls=200] [hangups=10]
#include "process_counts.h"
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
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using velanti::testing::OpenDescriptors;
using velanti::testing::ResidentKiB;
using velanti::testing::ThreadCount;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Runs many short calls between two in-process peers and reports what stays behind in the process
// and how soon the answerer learns that the caller hung up. For each call, main creates both
// Peers, runs Connect (which includes both connected waits), runs ExchangeMedia, releases a, and
// for the first `hangups` calls waits for b's state callback to report an end state. Callbacks
// update Peer fields under its mutex and notify `changed` for Wait.
const CoreRtcTable* rtc;

using velanti::rtc::testing::EncodeClip;
using velanti::rtc::testing::EncodedFrame;
using velanti::rtc::testing::MakeFrame;
using velanti::rtc::testing::PutU32;

// The write result is ignored here.
void WriteFrame(RtcHandle transceiver, const EncodedFrame& frame, int64_t pts) {
    const auto record = MakeFrame(frame.data, frame.key, pts);
    rtc->rtcWriteFrame(transceiver, record.data());
}

struct Peer {
    std::mutex mutex;
    std::condition_variable changed;
    // channel is the data channel created in Create and freed in Release along with the others.
    RtcHandle pc = nullptr, video = nullptr, audio = nullptr, channel = nullptr;
    bool connected = false;
    int endState = 0; // 4, 5 or 6 once reported
    Clock::time_point ended{};
    std::string description;
    long videoFrames = 0;

    static int OnState(void* c, int state) {
        auto* p = static_cast<Peer*>(c);
        std::lock_guard lock(p->mutex);
        if (state == RTC_STATE_CONNECTED)
            p->connected = true;
        // The endState==0 check keeps the first end state and its time, so later reports cannot
        // move the measured latency.
        if (state >= RTC_STATE_DISCONNECTED && p->endState == 0) {
            p->endState = state;
            p->ended = Clock::now();
        }
        p->changed.notify_all();
        return 0;
    }
    static int OnFrame(void* c, int kind, int, void*) {
        auto* p = static_cast<Peer*>(c);
        // Every frame takes the lock, because ExchangeMedia reads videoFrames under b.mutex.
        std::lock_guard lock(p->mutex);
        if (kind == RTC_FRAME_VIDEO)
            ++p->videoFrames;
        p->changed.notify_all();
        return 0;
    }
    // Incoming data-channel messages are ignored.
    static int OnData(void*, int, int, char*, int) { return 0; }
    static int OnDescription(void* c, int, char* sdp) {
        auto* p = static_cast<Peer*>(c);
        std::lock_guard lock(p->mutex);
        p->description = sdp;
        p->changed.notify_all();
        return 0;
    }
    // Same as the usual 10 s wait, with a caller-chosen timeout so the hang-up wait can use 15 s.
    template <typename F> bool Wait(F f, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, f);
    }

    void Create(bool offerer) {
        std::vector<uint8_t> config(VELANTI_RTC_CONFIG_SIZE, 0);
        PutU32(config, VELANTI_RTC_CONFIG_POLICY, 2);
        rtc->rtcCreatePeerConnection(&pc, config.data(), OnState, this);
        const uint32_t direction = RTC_DIRECTION_SENDRECV;
        for (auto [codec, kind, handle] :
             {std::tuple{RTC_CODEC_H264, RTC_TRACK_KIND_VIDEO, &video},
              std::tuple{RTC_CODEC_PCMU, RTC_TRACK_KIND_AUDIO, &audio}}) {
            std::vector<uint8_t> track(VELANTI_RTC_TRACK_SIZE, 0);
            PutU32(track, VELANTI_RTC_TRACK_CODEC, uint32_t(codec));
            PutU32(track, VELANTI_RTC_TRACK_KIND, uint32_t(kind));
            rtc->rtcAddTransceiver(handle, pc, track.data(), &direction, OnFrame, this);
        }
        // The offerer passes the label "op" and the answerer passes nullptr.
        rtc->rtcCreateDataChannel(&channel, pc, offerer ? "op" : nullptr, OnData, this);
    }
    // Transceivers and the channel are freed before the peer connection.
    void Release() {
        rtc->rtcFreeTransceiver(&video);
        rtc->rtcFreeTransceiver(&audio);
        rtc->rtcFreeDataChannel(&channel);
        rtc->rtcFreePeerConnection(&pc);
    }
};

bool Connect(Peer& a, Peer& b) {
    rtc->rtcCreateOffer(a.pc, Peer::OnDescription, &a);
    if (!a.Wait([&] { return !a.description.empty(); }))
        return false;
    rtc->rtcAcceptOffer(b.pc, a.description.c_str(), Peer::OnDescription, &b);
    if (!b.Wait([&] { return !b.description.empty(); }))
        return false;
    // True only if a took the answer and both sides report connected, each within 10 s.
    return rtc->rtcSetRemoteAnswer(a.pc, b.description.c_str()) == 0 &&
           a.Wait([&] { return a.connected; }) && b.Wait([&] { return b.connected; });
}

// Both sides send video at 30 fps and audio every 20 ms until the answerer has shown 10 video
// frames (or a second has passed).
void ExchangeMedia(Peer& a, Peer& b, const std::vector<EncodedFrame>& video,
                   const std::vector<EncodedFrame>& audio) {
    const auto end = Clock::now() + 1s;
    // Ticks are 11 ms apart. Audio is written every tick with pts i*111111, and video every third
    // tick with pts (i/3)*333333; at i=6 both are written, with pts 666666.
    for (size_t i = 0; Clock::now() < end; ++i) {
        for (Peer* p : {&a, &b}) {
            if (i % 3 == 0)
                WriteFrame(p->video, video[(i / 3) % video.size()], int64_t(i / 3) * 333333);
            WriteFrame(p->audio, audio[i % audio.size()], int64_t(i) * 111111);
        }
        {
            std::lock_guard lock(b.mutex);
            // The exit is allowed only on ticks where i%3==2, the last tick before the next video
            // write. Otherwise the loop ends once 1 s has passed.
            if (b.videoFrames >= 10 && i % 3 == 2)
                break;
        }
        std::this_thread::sleep_for(11ms);
    }
}

void Report(int calls) {
    std::printf("%5d calls: %3zu descriptors, %3zu threads, RSS %6.1f MB\n", calls,
                OpenDescriptors(), ThreadCount(), double(ResidentKiB()) / 1024);
    std::fflush(stdout);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    const int hangups = argc > 2 ? std::atoi(argv[2]) : 10;
    setenv("VELANTI_RTC_LOCAL_ADDRESSES", "127.0.0.1", 0);
    gst_init(nullptr, nullptr);
    rtc = VelantiRtc_GetOperationTable();
    const auto video = EncodeClip(
        "videotestsrc num-buffers=60 pattern=ball ! video/x-raw,width=320,height=180,"
        "framerate=30/1 ! x264enc tune=zerolatency speed-preset=ultrafast bitrate=300 "
        "key-int-max=30 ! video/x-h264,profile=constrained-baseline,stream-format=byte-stream,"
        "alignment=au ! appsink name=out sync=false");
    const auto audio = EncodeClip("audiotestsrc num-buffers=100 samplesperbuffer=160 ! "
                                  "audio/x-raw,format=S16LE,rate=8000,channels=1 ! mulawenc ! "
                                  "appsink name=out sync=false");
    if (rtc->rtcInitialize() != 0) {
        std::fprintf(stderr, "rtcInitialize failed\n");
        return 1;
    }
    // This baseline precedes any call, for comparison with the per-call reports.
    std::printf("before the first call: %zu descriptors, %zu threads, RSS %.1f MB\n",
                OpenDescriptors(), ThreadCount(), double(ResidentKiB()) / 1024);

    std::vector<double> latencies;
    int unnoticed = 0;
    // Calls count from 1, so i<=hangups selects the first `hangups` calls and Report fires on call
    // 1 and on each multiple of 20.
    for (int i = 1; i <= calls; ++i) {
        Peer a, b;
        a.Create(true);
        b.Create(false);
        if (!Connect(a, b)) {
            std::fprintf(stderr, "call %d did not connect\n", i);
            return 1;
        }
        ExchangeMedia(a, b, video, audio);
        // Stamped before a.Release, so the latency includes the release itself.
        const auto hungUp = Clock::now();
        a.Release();
        if (i <= hangups) {
            // Longer than the inbound-traffic timer, so "never noticed" shows as such.
            if (b.Wait([&] { return b.endState != 0; }, 15s))
                latencies.push_back(Ms(b.ended - hungUp));
            else
                ++unnoticed;
        }
        // For calls past `hangups`, b is released right after a without waiting.
        b.Release();
        if (i == 1 || i % 20 == 0)
            Report(i);
    }
    if (!latencies.empty() || unnoticed > 0) {
        std::sort(latencies.begin(), latencies.end());
        // The median is the upper middle of the sorted latencies; unnoticed calls count only
        // toward the last figure.
        std::printf("hang-up -> far end reports the peer gone: median %.0f ms, max %.0f ms over "
                    "%zu calls; not noticed within 15 s: %d\n",
                    latencies.empty() ? 0 : latencies[latencies.size() / 2],
                    latencies.empty() ? 0 : latencies.back(), latencies.size(), unnoticed);
    }
    rtc->rtcShutdown();
    return 0;
}
