// One running microphone capture: device -> 16-bit PCM -> µ-law -> fixed-size packets.
#pragma once

#include "packet_splitter.h"
#include "soundin.h"

#include <gst/gst.h>

#include <atomic>
#include <mutex>

namespace soundio {

struct CaptureFormat {
    int bufferCount = 3;
    int packetBytes = 160; // µ-law bytes per packet
    int sampleRate = 8000;
    int channels = 1;
};

class CaptureSession {
public:
    CaptureSession(libSoundIn_PacketCallback callback, void* user, const CaptureFormat& format);
    ~CaptureSession(); // stops; no callback afterwards
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Builds the pipeline around the device's own source element and starts it.
    bool Start(GstDevice* device);

private:
    static GstFlowReturn OnSample(GstElement* sink, gpointer self);
    void Stop();

    libSoundIn_PacketCallback callback_;
    void* user_;
    CaptureFormat format_;
    GstElement* pipeline_ = nullptr;
    std::atomic<bool> delivering_{false};
    PacketSplitter splitter_; // streaming thread only
};

} // namespace soundio
