// PCM playback pipeline: appsrc (bounded, leaky) -> convert -> resample -> audio sink.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <mutex>

namespace soundio {

class PcmPlayer {
public:
    PcmPlayer() = default;
    ~PcmPlayer() { close(); }
    PcmPlayer(const PcmPlayer&) = delete;
    PcmPlayer& operator=(const PcmPlayer&) = delete;

    // sink: element to play into (taken over), or nullptr for the default audio output. When the
    // sink cannot open its device, a clock-paced null sink takes its place.
    // Returns 0, -1 (unsupported format) or -2 (no pipeline).
    int open(int sampleRate, int bits, int channels, GstElement* sink = nullptr);
    int play();
    // Copies the block into the queue; never waits for the device.
    int write(const void* data, int length);
    int stop();
    void close();

    bool usingFallbackSink() const { return fallback_; }

private:
    bool build(GstElement* sink);
    void teardown();

    std::mutex mutex_; // write() runs on the writer thread, the rest on the controlling thread
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    bool playing_ = false;
    bool fallback_ = false;
    int rate_ = 0;
    int channels_ = 0;
    GstClockTime next_ = GST_CLOCK_TIME_NONE; // running time where the next block starts
};

} // namespace soundio
