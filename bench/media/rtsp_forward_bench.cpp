// CPU cost of pulling a 720p30 H.264 RTSP stream over loopback and forwarding its access units
// without re-encoding. The server runs in a child process so its encoder is not counted.
#include "cpu_meter.h"
#include "frame_counter.h"
#include "pullway.h"
#include "rtsp_server.h"

#include <gst/gst.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    // Carries the server's port from child to parent, since the port is known only once the server
    // has started.
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        // GStreamer starts in the child, which runs the server and its encoder, so their CPU time
        // stays out of the parent's RUSAGE_SELF figure.
        gst_init(nullptr, nullptr);
        pullway::testing::RtspServer server("( videotestsrc is-live=true pattern=snow ! "
                                            "video/x-raw,width=1280,height=720,framerate=30/1 ! "
                                            "x264enc tune=zerolatency speed-preset=ultrafast "
                                            "bitrate=2500 vbv-buf-capacity=1000 key-int-max=60 ! "
                                            "rtph264pay name=pay0 pt=96 config-interval=-1 )");
        const int port = server.Port();
        (void)!write(pipeFds[1], &port, sizeof port);
        // Blocks until a signal arrives; the parent's SIGTERM ends it.
        pause(); // until the parent ends us
        return 0;
    }
    int port = 0;
    // read blocks until the child writes; a short read or port 0 means the server never came up.
    if (read(pipeFds[0], &port, sizeof port) != sizeof port || port == 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/test";

    pullway::bench::FrameCounter counter;
    PullwayStream* stream = nullptr;
    Pullway_Init(&stream, 0);
    Pullway_SetAudioEnable(stream, 1);
    Pullway_SetAudioOutFormat(stream, PULLWAY_CODEC_PCM_MULAW, 8000, 1);
    Pullway_SetCallback(stream, &pullway::bench::FrameCounter::Callback);
    Pullway_OpenStream(stream, url.c_str(), 1, &counter, 1000, 20, 1);
    // Let the session settle before measuring.
    for (int i = 0; i < 100 && counter.encoded < 30; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The baselines are taken after a warm-up that lasts until 30 frames arrive or 10 s pass (100
    // × 100 ms), so session start-up is left out.
    const long startFrames = counter.encoded;
    const long startBytes = counter.bytes;
    pullway::bench::CpuMeter meter;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = meter.PercentOfOneCore();
    const double wall = meter.WallSeconds();
    const long frames = counter.encoded - startFrames;
    Pullway_Deinit(stream);
    // The server is stopped only after measuring, so the stream keeps flowing for the whole span;
    // waitpid reaps it.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);

    std::printf("rtsp 720p30 H.264 pull+forward (no re-encode): %.1f%% of one core, %.1f frames/s, "
                "%.0f kbit/s, over %.1f s\n",
                cpu, frames / wall, (counter.bytes - startBytes) * 8 / wall / 1000, wall);
    // The exit status is 0 only if encoded frames arrived during the measured span.
    return frames > 0 ? 0 : 1;
}
