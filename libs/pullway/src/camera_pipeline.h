// Capture device -> I420 pictures for preview, and x264 H.264 access units to send.
#pragma once

#include "pipeline.h"

namespace pullway {

class CameraPipeline final : public Pipeline {
public:
    // Takes a reference to device.
    CameraPipeline(FrameSink& sink, const StreamOptions& options, GstDevice* device);
    ~CameraPipeline() override;

private:
    bool Build() override;
    void OnSample(GstElement* appsink, GstSample* sample) override;
    void DeliverRaw(GstSample* sample);
    void DeliverEncoded(GstElement* appsink, GstSample* sample);

    GstDevice* device_;
    GstElement* rawSink_ = nullptr;
    GstElement* encoder_ = nullptr;              // owned by the pipeline
    bool infoSent_ = false;                      // encoder streaming thread only
    const GstClockTime forceKeyAfter_;           // ask for a key frame after this long
    GstClockTime lastKey_ = GST_CLOCK_TIME_NONE; // encoder streaming thread only
};

// Finds the capture device (class Video/Source) with this display name; a new reference or NULL.
GstDevice* FindVideoDevice(const char* displayName);

} // namespace pullway
