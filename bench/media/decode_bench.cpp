// Decode time per 720p H.264 frame through mediarecast, YUYV conversion included.
#include "media_files.h"
#include "mediarecast.h"

#include <gst/gst.h>

#include <chrono>
#include <cstdio>

namespace {

void Measure(const char* pattern, int passes) {
    // 120 access units of 720p with the given pattern; if none are produced, nothing is printed.
    const auto units = pullway::testing::EncodeAccessUnits("x264enc", 1280, 720, 120, pattern);
    if (units.empty())
        return;
    size_t bytes = 0;
    for (const auto& unit : units)
        bytes += unit.size();
    double best = 1e9, total = 0;
    long pictures = 0;
    for (int pass = 0; pass < passes; ++pass) {
        RecastConverter* decoder = nullptr;
        Recast_Create(&decoder);
        // Decoder set-up stays outside the timed span.
        Recast_Init(decoder, 0, -1, 0, 0, 1, 0, -1, 25, 25, 0x100000);
        const auto start = std::chrono::steady_clock::now();
        long out = 0;
        for (const auto& unit : units) {
            int w = 0, h = 0, length = 0, key = 0;
            uint8_t* picture = nullptr;
            // Only calls that return 0 count as a picture; other inputs still add time to the
            // pass.
            if (Recast_RecastVideo(decoder, unit.data(), static_cast<int>(unit.size()), &w, &h,
                                   &picture, &length, &key, 0, 0, 0, 0, 0, 1) == 0)
                ++out;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        Recast_Release(&decoder);
        if (out > 0) {
            // best is the lowest average of any single pass, while the mean divides the total time
            // by all pictures.
            best = std::min(best, ms / out);
            total += ms;
            pictures += out;
        }
    }
    std::printf("decode 720p H.264 (%s, %.0f kbit/s at 30 fps) to YUYV: %.2f ms/frame mean, "
                "%.2f ms/frame best pass, %ld pictures\n",
                pattern, bytes * 8.0 * 30 / units.size() / 1000, total / pictures, best, pictures);
}

} // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 5;
    gst_init(nullptr, nullptr);
    Measure("smpte", passes);
    Measure("snow", passes);
    return 0;
}
