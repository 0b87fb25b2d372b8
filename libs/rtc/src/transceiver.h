// A send-and-receive transceiver: appsrc -> [parser] -> payloader -> webrtcbin for what
// rtcWriteFrame pushes, webrtcbin -> depayloader -> appsink for what arrives.
#pragma once

#include "codec.h"
#include "guard.h"
#include "key_frame_limiter.h"
#include "object.h"
#include "parameter_sets.h"
#include "rate_limited_log.h"

#include <velanti/core_rtc.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace velanti::rtc {

class Connection;

class Transceiver : public Object, public std::enable_shared_from_this<Transceiver> {
public:
    Transceiver(std::weak_ptr<Connection> connection, const CodecInfo& codec,
                RtcFrameCallback onFrame, void* custom);
    ~Transceiver() override;

    // Builds the send chain and requests webrtcbin's sink pad with its RTP caps.
    int Build(GstElement* pipeline, GstElement* webrtc);
    // The answerer takes the offer's payload type for its codec.
    void SetPayloadType(int payloadType);
    // The answerer takes the offer's transport-wide sequence number extension id (0: none).
    void SetTransportCcId(int extensionId);
    int PayloadType() const { return payloadType_; }
    int Write(const uint8_t* mediaFrame);
    // Links a webrtcbin source pad of this transceiver to depayloader and appsink.
    int LinkReceive(GstElement* pipeline, GstPad* pad);
    bool Owns(GstWebRTCRTPTransceiver* rtp) const { return rtp && rtp == rtp_; }
    bool Receiving() const { return receiveLinked_; }
    const CodecInfo& Codec() const { return codec_; }
    guint32 Ssrc() const { return ssrc_; }
    void Close() { guard_.Close(); }
    // Video only, any thread: the sent stream needs a key frame (the receiver lost pictures, the
    // connection just came up, or delta frames are dropped until one comes). The application
    // hears of it through the frame callback (RTC_FRAME_KEY_REQUEST) on the library thread, at
    // most once per kKeyFrameGap.
    void RequestKeyFrame();
    static constexpr std::chrono::milliseconds kKeyFrameGap{500};
    // Video only, any thread: the connection's new target for this stream's rate, delivered as
    // RTC_FRAME_TARGET_BITRATE on the library thread (send_rate.cpp).
    void ReportTargetBitrate(uint32_t bps);
    // Library thread: starts the source's streaming thread again after the chain failed.
    void RestartSending();

    static GstFlowReturn OnSample(GstAppSink* sink, gpointer self);

private:
    GstCaps* RtpCaps() const;
    void AttachTransportCcExtension();
    void Deliver(GstSample* sample);
    void DeliverKeyFrameRequest();
    // Picture-loss reports reach the send chain as force-key-unit events travelling upstream.
    void WatchKeyFrameEvents();
    // A payloader that fails on a frame (rtpvp8pay cannot parse it) stops the source's
    // streaming thread for good; the source then sends end-of-stream, which is held back here and
    // the source restarted, so one bad frame costs that frame, not the stream.
    void WatchSendingStops();

    std::weak_ptr<Connection> connection_;
    const CodecInfo& codec_;
    RtcFrameCallback onFrame_;
    void* custom_;
    CallbackGuard guard_;
    int payloadType_;
    int transportCcId_;
    // Chosen here rather than by the payloader, so the description names the stream (a=ssrc)
    // and pairs it with its retransmission stream (a=ssrc-group:FID) from the first offer on.
    guint32 ssrc_;
    GstElement* appsrc_ = nullptr;
    GstElement* payloader_ = nullptr;
    GstElement* rtpFilter_ = nullptr;
    GstWebRTCRTPTransceiver* rtp_ = nullptr;
    std::mutex writeMutex_;
    bool needKeyFrame_ = true;
    // The caller's time stamps may start anywhere (an encoder's offset, a wall clock): the
    // first frame sent after a (re)start is placed at the pipeline's running time and later
    // frames keep their distance to it. -1: not placed yet.
    int64_t firstPts_ = -1;
    GstClockTime firstRunningTime_ = 0;
    std::optional<ParameterSets> parameterSets_; // H.264 / H.265 only
    std::atomic<bool> receiveLinked_{false};
    KeyFrameLimiter keyFrames_{kKeyFrameGap};
    RateLimitedLog refusedLog_;  // frames the application wrote that do not fit
    RateLimitedLog receivedLog_; // frames from the peer that do not fit
};

} // namespace velanti::rtc
