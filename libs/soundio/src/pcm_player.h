// PCM playback pipeline: appsrc (bounded, leaky) -> convert -> resample -> audio sink.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <mutex>

namespace soundio {

class PcmPlayer {
public:
    PcmPlayer() = default;
    ~PcmPlayer() { Close(); }
    PcmPlayer(const PcmPlayer&) = delete;
    PcmPlayer& operator=(const PcmPlayer&) = delete;

    // sink: element to play into (taken over), or nullptr for the default audio output. When the
    // sink cannot open its device, a clock-paced null sink takes its place.
    // Returns 0, -1 (unsupported format) or -2 (no pipeline).
    int Open(int sampleRate, int bits, int channels, GstElement* sink = nullptr);
    int Play();
    // Copies the block into the queue; never waits for the device.
    int Write(const void* data, int length);
    int Stop();
    void Close();

    bool UsingFallbackSink() const { return fallback_; }

private:
    bool Build(GstElement* sink);
    void Teardown();

    std::mutex mutex_; // Write() runs on the writer thread, the rest on the controlling thread
    GstElement* pipeline_ = nullptr;
    GstElement* source_ = nullptr;
    bool playing_ = false;
    bool fallback_ = false;
    int rate_ = 0;
    int channels_ = 0;
    GstClockTime next_ = GST_CLOCK_TIME_NONE; // running time where the next block starts
};

} // namespace soundio
