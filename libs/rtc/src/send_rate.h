// The send side's rate control of one connection: transport-wide feedback (which rtpbin parses
// and sends upstream as an "RTPTWCCPackets" event from its session's send pad) feeds the
// bandwidth estimator; webrtcbin's statistics, read once a second, give the round-trip time,
// the loss the peer reports, jitter and the bitrates. A target worth reporting (see
// congestion/target_reports.h) goes to the application through the video transceivers' frame
// callback as RTC_FRAME_TARGET_BITRATE, on the library thread.
#pragma once

#include "congestion/bandwidth_estimator.h"
#include "congestion/target_reports.h"

#include <gst/gst.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace velanti::rtc {

// What rtcGetStats reports.
struct RateSnapshot {
    uint32_t roundTripUs = 0;
    double lossFraction = 0.0;
    bool lossKnown = false;
    uint32_t jitterUs = 0;
    uint32_t sendBps = 0;
    uint32_t receiveBps = 0;
    uint32_t targetBps = 0; // of the video, 0 = no estimate yet
};

// What the peer's latest RTCP receiver report says about our media.
struct ReceiverReport {
    uint32_t roundTripUs;
    double lossFraction;
};

// The bytes sent so far by the streams of `ssrcs`, from a get-stats reply. webrtcbin 1.22 labels
// every outbound stream of a bundled transport with the kind of whichever transceiver it listed
// last (it walks the shared transport's streams once per transceiver), so only the SSRC tells
// audio from video.
uint64_t BytesSentBy(const GstStructure* stats, const std::vector<uint32_t>& ssrcs);

class SendRate {
public:
    // RTCP thread: one feedback report. Returns the video target to report, or 0 for none.
    uint32_t OnFeedback(const GstStructure* packets);
    // webrtcbin's thread: a get-stats reply; audioSsrcs: the SSRCs of the connection's audio.
    void OnStats(const GstStructure* stats, const std::vector<uint32_t>& audioSsrcs);
    // Library thread, once a second.
    void OnReceiverReport(const ReceiverReport& report);
    RateSnapshot Snapshot();

private:
    uint32_t VideoTarget() const;
    void NoteFeedbackDelay(int64_t now, std::span<const congestion::PacketResult> packets);

    std::mutex mutex_;
    congestion::BandwidthEstimator estimator_;
    congestion::TargetReports reports_;
    bool feedbackSeen_ = false;
    RateSnapshot snapshot_;
    // Byte counters of the previous statistics, to turn them into rates.
    int64_t lastStatsUs_ = -1;
    uint64_t lastSentBytes_ = 0;
    uint64_t lastReceivedBytes_ = 0;
    uint64_t lastAudioSentBytes_ = 0;
    uint32_t audioSendBps_ = 0;
    uint32_t reportRoundTripUs_ = 0; // from the peer's receiver reports, 0 = none yet
    // (time, delay) of recent feedback, delays increasing: the front is the window's minimum.
    std::deque<std::pair<int64_t, int64_t>> feedbackDelays_;
};

} // namespace velanti::rtc
