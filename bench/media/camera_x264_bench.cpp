// CPU cost of camera capture (the test camera, 640x480 at 30 frames per second) with raw
// pictures for preview and x264 encoding, through libPullway: an easy picture (a ball on black)
// and the worst case (noise). The test source's own cost is measured alone first, so the
// capture + encode share can be read off.
#include "cpu_meter.h"
#include "frame_counter.h"
#include "media_files.h"
#include "pullway.h"
#include "test_devices.h"

#include <gst/gst.h>

#include <cstdio>
#include <thread>

namespace {

// Runs one camera through libPullway for `seconds` and prints its cost.
bool Measure(const char* camera, const char* pattern, int seconds) {
    // The picture source alone, paced like the camera.
    pullway::bench::CpuMeter sourceMeter;
    pullway::testing::RunPipeline(
        std::string("videotestsrc is-live=true pattern=") + pattern +
        " num-buffers=150 ! video/x-raw,width=640,height=480,framerate=30/1 "
        "! fakesink");
    const double sourceCpu = sourceMeter.PercentOfOneCore();

    pullway::bench::FrameCounter counter;
    PullwayStream* stream = nullptr;
    Pullway_Init(&stream, 0);
    Pullway_SetAudioEnable(stream, 1);
    Pullway_SetCallback(stream, &pullway::bench::FrameCounter::Callback);
    const std::string url = std::string("video=") + camera;
    if (Pullway_OpenStream(stream, url.c_str(), 1, &counter, 1000, 20, 1) != 0)
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long startEncoded = counter.encoded, startRaw = counter.raw;
    pullway::bench::CpuMeter meter;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = meter.PercentOfOneCore();
    const double wall = meter.WallSeconds();
    const long encoded = counter.encoded - startEncoded;
    const long raw = counter.raw - startRaw;
    Pullway_Deinit(stream);

    std::printf("camera 640x480@30 (%s) capture + raw preview + x264: %.1f%% of one core "
                "(test source alone %.1f%%), %.1f encoded/s, %.1f raw/s, "
                "over %.1f s\n",
                pattern, cpu, sourceCpu, encoded / wall, raw / wall, wall);
    return encoded > 0;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    pullway::testing::RegisterTestDevices();
    const bool ok = Measure(pullway::testing::kTestCamera, "ball", seconds) &&
                    Measure(pullway::testing::kTestNoiseCamera, "snow", seconds);
    return ok ? 0 : 1;
}
