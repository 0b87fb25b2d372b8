// One peer connection: a pipeline holding one webrtcbin, its transceivers and data channels.
//
// Threads: webrtcbin's own thread runs promise replies, state and gathering notifications and
// the data-channel signals; jitter-buffer threads run pad-added and received frames; the library
// thread runs the gathering bound, the inbound-traffic watch and data-channel deliveries.
#pragma once

#include "guard.h"
#include "ice_config.h"
#include "object.h"
#include "send_rate.h"

#include <velanti/core_rtc.h>

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velanti::rtc {

class Transceiver;
class DataChannel;
class JitterBufferSizing;
struct CodecInfo;

struct PathTypes {
    uint32_t local = RTC_CANDIDATE_UNKNOWN;
    uint32_t remote = RTC_CANDIDATE_UNKNOWN;
    bool known = false;
};

class Connection : public Object, public std::enable_shared_from_this<Connection> {
public:
    Connection(RtcStateCallback onState, void* custom);
    ~Connection() override;

    int Start(const IceSettings& settings);

    int AddTransceiver(const CodecInfo& codec, RtcFrameCallback onFrame, void* custom,
                       std::shared_ptr<Transceiver>& out);
    int CreateDataChannel(const char* label, RtcDataCallback onData, void* custom,
                          std::shared_ptr<DataChannel>& out);

    int CreateOffer(RtcDescriptionCallback onDescription, void* custom);
    int AcceptOffer(const char* sdp, RtcDescriptionCallback onDescription, void* custom);
    int SetRemoteAnswer(const char* sdp);
    int PathInfo(uint8_t* record);
    // Fills a rate statistics record (VELANTI_RTC_STATS_*).
    int RateStats(uint8_t* record);

    // Stops every callback of the connection and its children (see CallbackGuard).
    void Close();
    // Says goodbye to the peer (closes the data channels, which the far end sees at once), stops
    // the engine and releases it; joins webrtcbin's threads, so never on one of them.
    void Teardown();
    // Handles of the children, so a connection free can drop them from the registry.
    std::vector<void*> ChildHandles();

    // Connected, and the peer has not hung up: media may be sent.
    bool MediaReady() const {
        return engineState_ == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && !peerClosed_;
    }
    bool OnEngineThread() const { return std::this_thread::get_id() == engineThread_.load(); }

    // Called from the GStreamer signal trampolines.
    void OnConnectionStateChanged();
    void OnGatheringStateChanged();
    void OnPadAdded(GstPad* pad);
    void OnDataChannel(GstWebRTCDataChannel* channel);
    void OnDescriptionCreated(GstWebRTCSessionDescription* description, int kind);
    // webrtcbin's thread: one of the data channels has closed.
    void OnChannelClosed();
    void OnInbound();
    // A frame was sent or received on one of the transceivers.
    void OnMediaFlow();
    // Every video transceiver asks the application for a key frame (after "connected").
    void AskForKeyFrames();
    void MarkEngineThread() { engineThread_ = std::this_thread::get_id(); }
    // The session's RTCP thread: a transport-wide feedback report for what we sent.
    void OnTransportFeedback(const GstStructure* packets);

private:
    // Paces the checks for the pairs the remote description makes (ice_pacing.h).
    void PaceChecks(const GstSDPMessage* remote);
    void BindChannel(DataChannel& channel, GstWebRTCDataChannel* gstChannel);
    void SayGoodbye();
    // Applies a remote description and waits for webrtcbin's verdict (unless on its thread);
    // `then` runs right after the request is queued, before the wait.
    int ApplyRemote(GstWebRTCSDPType type, GstSDPMessage* message,
                    const std::function<void()>& then = {});
    void AdoptOfferPayloadTypes(const GstSDPMessage* offer);
    void AdoptOfferTransportCc(const GstSDPMessage* offer);
    void DeliverDescription(int kind);
    void ReportState(int state);
    void ConnectedNow();
    // The peer's DTLS certificate against the fingerprint of its description (webrtcbin's
    // thread, once connected).
    bool PeerCertificateMatches();
    void WatchInbound();
    void SpeedUpRtcp();
    bool QueryPath(PathTypes& path);
    // Once connected: feedback into the estimator, statistics once a second (send_rate.cpp).
    void WatchTransportFeedback();
    void RequestRateStats();
    PathTypes AgentPath();

    RtcStateCallback onState_;
    void* stateCustom_;
    CallbackGuard guard_; // state and description callbacks

    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    GObject* niceAgent_ = nullptr; // libnice's NiceAgent inside webrtcbin
    unsigned pacingFloorMs_ = kShortestPacingMs;
    size_t localAddressCount_ = 0;

    std::mutex mutex_; // children, description callback, path cache
    std::vector<std::shared_ptr<Transceiver>> transceivers_;
    std::vector<std::shared_ptr<DataChannel>> channels_;
    std::deque<std::shared_ptr<DataChannel>> adopters_;  // NULL-label handles still waiting
    std::deque<std::shared_ptr<DataChannel>> unclaimed_; // remote channels nobody adopted yet
    RtcDescriptionCallback onDescription_ = nullptr;
    void* descriptionCustom_ = nullptr;
    PathTypes path_;

    std::atomic<int> engineState_{GST_WEBRTC_PEER_CONNECTION_STATE_NEW};
    std::atomic<int> awaitingDescription_{0}; // kind waited for, 0 = none
    std::atomic<std::thread::id> engineThread_{};

    std::mutex reportMutex_; // serialises state reports
    int reportedState_ = -1;
    bool vanished_ = false;
    // The peer closed every data channel while we did not: it hung up (freed its connection).
    std::atomic<bool> peerClosed_{false};

    std::mutex goodbyeMutex_;
    std::condition_variable channelClosed_;
    bool closingChannels_ = false; // our own teardown closes them; guarded by goodbyeMutex_

    std::atomic<int64_t> lastInboundUs_{0};
    std::atomic<bool> watching_{false};
    std::atomic<bool> mediaFlowed_{false};
    unsigned inboundTimeoutMs_ = 10000;
    unsigned gatheringBoundMs_ = 1000;
    std::vector<GstElement*> probedSources_;
    SendRate sendRate_;
    std::atomic<bool> feedbackWatched_{false};
    std::shared_ptr<JitterBufferSizing> jitterSizing_;
};

} // namespace velanti::rtc
