// Loss recovery: video transceivers negotiate NACK with retransmission on a separate stream
// (RTX, RFC 4588), and received streams wait in the jitter buffer only as long as a
// retransmission needs on the measured path.
#pragma once

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace velanti::rtc {

// Before the offer or answer: a video transceiver offers (or keeps, in an answer) "nack",
// "nack pli", "ccm fir" and an RTX payload type per codec; its receive side then asks for
// missing packets and its send side keeps recent ones to resend. webrtcbin 1.22 derives all of
// it, and the jitter buffer's do-retransmission, from the transceiver's do-nack.
void EnableRetransmission(GstWebRTCRTPTransceiver* rtp);

// An RTP session of a connected peer: retransmission requests leave without waiting seconds
// for an RTCP slot, and the first retransmitted packet is not held back.
void TuneFeedback(GObject* session);

// A random, non-zero RTP stream identifier for a sent stream.
guint32 PickSsrc();

// Audio payloader settings that go with the Opus fmtp we offer (usedtx=1): silent frames the
// encoder marks as such are not sent.
void ConfigureAudioPayloader(GstElement* payloader);

// How long a running stream's jitter buffer waits for a missing packet, from the round-trip
// time: the request's wait for an RTCP slot, one round trip, and room for a second request.
std::chrono::milliseconds LatencyForRoundTrip(std::chrono::milliseconds roundTrip);

// Tracks the jitter buffers rtpbin makes for received streams: each starts on the base latency
// (the first picture waits for it) and, once running, waits for retransmissions as long as the
// round-trip time that RTCP reports measure requires.
class JitterBufferSizing : public std::enable_shared_from_this<JitterBufferSizing> {
public:
    static constexpr std::chrono::milliseconds kBaseLatency{50};
    static constexpr unsigned kUpdateIntervalMs = 1000;

    // Hooks webrtcbin's rtpbin and starts the periodic update on the library thread; the
    // update stops by itself once this object is gone.
    void Attach(GstElement* webrtc);
    ~JitterBufferSizing();
    // A received video stream with NACK negotiated: its first packet is leaving its jitter
    // buffer.
    void Started(GstElement* jitterBuffer);

private:
    static void OnNewJitterBuffer(GstElement* rtpbin, GstElement* jitterBuffer, guint session,
                                  guint ssrc, gpointer data);
    void Adopt(GstElement* jitterBuffer);
    void Update();
    void Apply(); // to the running jitter buffers, with mutex_ held

    std::mutex mutex_;
    GWeakRef rtpbin_ = {};
    struct Tracked {
        std::unique_ptr<GWeakRef> ref;
        bool started; // its first packet has left: it waits for retransmissions
    };
    std::vector<Tracked> jitterBuffers_;
    std::chrono::milliseconds latency_{LatencyForRoundTrip(std::chrono::milliseconds(0))};
    bool attached_ = false;
};

} // namespace velanti::rtc
