// URL -> uridecodebin stopping at H.264/H.265 (no re-encode) and at raw audio -> G.711 packets.
#pragma once

#include <atomic>

#include "audio_packetizer.h"
#include "pipeline.h"

#include <memory>
#include <mutex>

namespace pullway {

class NetworkPipeline final : public Pipeline {
public:
    NetworkPipeline(FrameSink& sink, const StreamOptions& options);
    ~NetworkPipeline() override;

private:
    bool Build() override;
    void OnSample(GstElement* appsink, GstSample* sample) override;
    void AddVideoBranch(GstPad* pad, const char* mediaType, GstStructure* caps);
    void AddAudioBranch(GstPad* pad);
    void Discard(GstPad* pad);

    static void OnPadAdded(GstElement* decodebin, GstPad* pad, gpointer self);
    static void OnNoMorePads(GstElement* decodebin, gpointer self);
    static void OnSourceSetup(GstElement* decodebin, GstElement* source, gpointer self);

    bool senderPaced_ = true; // RTSP: frames leave as they come, without clock sync
    // Written on the pad-added thread, read on the appsink threads.
    std::atomic<GstElement*> videoSink_{nullptr};
    GstElement* audioSink_ = nullptr;
    std::mutex formatMutex_; // pad-added and no-more-pads may run on different threads
    StreamMediaInfo media_{};
    std::unique_ptr<AudioPacketizer> packetizer_; // audio streaming thread only
};

} // namespace pullway
