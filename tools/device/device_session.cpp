/*
 * Drives one headless device run: Run creates an SDK instance of the chosen mode's kind, or a WHIP
 * publisher, then starts the media source, whose sink lambdas send each frame through that
 * instance. It then polls every 100 ms until a stop condition holds, and Finish tears everything
 * down and prints the summary line. Each SDK event comes in through OnEvent and Handle, which may
 * run on other threads at the same time as the polling loop. Any state the two sides share is
 * therefore atomic or guarded by offerMutex_, peersMutex_ or printMutex_. Bandwidth targets from
 * peers pass through rates_ and FollowRate into the source's encoder.
 */
#include "device_session.h"

#include "access_denied.h"
#include "chat_echo.h"
#include "event_json.h"
#include "event_names.h"
#include "terminal_text.h"
#include "whip_client.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace velanti::device {
namespace {

// The device id every LAN client instance is created with; InstanceSettings passes it in LanCall
// mode instead of options_.deviceId.
constexpr const char* kLanClientId = "00000000-0000-0000-0000-000000000000";

// The rate the video starts with, which the peers' targets never exceed.
uint32_t VideoCeilingKbps(const Options& options) {
    // A positive value means --video-bitrate was given, which ConvertOptionValues limits to
    // 50..100000. Otherwise the source kind picks the default, e.g. "timecode" gives 800 and a
    // camera URL gives 1500.
    if (options.videoBitrateKbps > 0)
        return uint32_t(options.videoBitrateKbps);
    return options.source == "test" || options.source == "timecode" ? kTestPatternKbps
                                                                    : kCameraKbps;
}

} // namespace

// rates_ starts at the same rate that StartSource gives the source, so the follower and the
// encoder begin in step.
DeviceSession::DeviceSession(const Options& options)
    : options_(options), rates_(VideoCeilingKbps(options)) {}

// When Run returned early, Finish did not run, and these steps stop the source and release the
// instance instead.
DeviceSession::~DeviceSession() {
    if (source_)
        source_->Stop();
    if (handle_ != nullptr)
        Velanti_Device_Release(&handle_);
}

void DeviceSession::Note(const std::string& line) {
    // --json silences progress notes too, so the JSON event lines are not mixed with free text.
    if (options_.quiet || options_.json)
        return;
    std::lock_guard lock(printMutex_);
    std::printf("velanti-device: %s\n", line.c_str());
    std::fflush(stdout);
}

// user is the `this` handed to the create call, so the session is recovered from it. Handle's
// return value goes back to the SDK.
int DeviceSession::OnEvent(void* user, const char* peer, int type, uint32_t info, int flag,
                           const void* data, int size, int frameFlags, uint64_t timestamp) {
    return static_cast<DeviceSession*>(user)->Handle(
        {peer, type, info, flag, data, size, frameFlags, timestamp});
}

void DeviceSession::PrintJson(const SdkEvent& event) {
    const std::string line = EventJsonLine(event);
    std::lock_guard lock(printMutex_);
    std::puts(line.c_str());
    std::fflush(stdout);
}

// Runs on SDK threads, so it touches only atomics, counters_, received_ and members guarded by a
// mutex. CALL_REQUEST is the only case that returns 1; every other event returns 0.
int DeviceSession::Handle(const SdkEvent& event) {
    if (options_.json)
        PrintJson(event);
    // Peers choose their texts; they reach the terminal only with control characters escaped.
    const std::string who = EscapeForTerminal(event.Peer());
    switch (event.type) {
    case DEVICE_EVENT_LINK_UP:
        // linkUp_ gates the device listing and the call retries in RunUntilDone.
        linkUp_ = true;
        Note("link up");
        break;
    case DEVICE_EVENT_LINK_CONNECT_FAILED:
    case DEVICE_EVENT_LINK_LOST:
    case DEVICE_EVENT_LINK_RESOLVE_FAILED:
        linkUp_ = false;
        Note(std::string("link: ") + EventName(event.type));
        break;
    case DEVICE_EVENT_ACCESS_DENIED:
        ++counters_.accessDenied;
        // The last argument tells AccessDeniedNote whether this instance is a LAN client.
        Note(AccessDeniedNote(event.info, who, options_.mode == Mode::LanCall));
        break;
    case DEVICE_EVENT_CALL_REQUEST:
        Note("call request from " + who + ", accepted");
        // The note reports the call as accepted, and this is the only case that answers the SDK
        // with 1.
        return 1;
    case DEVICE_EVENT_OFFER_RECEIVED:
        // Once set, RunUntilDone stops sending the call again.
        offerReceived_ = true;
        break;
    case DEVICE_EVENT_SDP_OFFER:
        // Only a WHIP publisher needs the offer text. A later offer that arrives before
        // PublishWhipOffer runs replaces the earlier one.
        if (options_.mode == Mode::Whip && event.data != nullptr) {
            std::lock_guard lock(offerMutex_);
            whipOffer_ = event.Payload();
        }
        break;
    case DEVICE_EVENT_PEER_CONNECTED:
        // A count above zero lets the sinks count sent frames and lets SendPendingTexts run.
        ++connectedPeers_;
        if (event.peer != nullptr) {
            std::lock_guard lock(peersMutex_);
            peers_.insert(event.peer);
        }
        // Holds the path of the last peer that connected. The note calls 2 relayed and any other
        // value direct, while PrintCounters prints 1 as direct and 0 as none.
        pathType_ = static_cast<int>(event.info);
        Note("peer " + who + " connected, " + (event.info == 2 ? "relayed" : "direct") + " path");
        break;
    case DEVICE_EVENT_PEER_DISCONNECTED:
    case DEVICE_EVENT_PEER_CLOSED:
    case DEVICE_EVENT_PEER_FAILED:
        // The floor at zero keeps the count from going negative when several of these events
        // arrive for one peer.
        if (connectedPeers_ > 0)
            --connectedPeers_;
        Note("peer " + who + ": " + EventName(event.type));
        if (event.peer != nullptr) {
            {
                std::lock_guard lock(peersMutex_);
                peers_.erase(event.peer);
            }
            // The inner scope drops peersMutex_ before FollowRate may take printMutex_ through
            // Note, so the two locks are never held together.
            FollowRate(rates_.OnPeerGone(event.peer), "peer " + who + " gone");
        }
        break;
    case DEVICE_EVENT_DATA_CHANNEL_OPEN:
        channelOpen_ = true;
        break;
    case DEVICE_EVENT_VIDEO_FRAME:
        ++counters_.videoReceivedFrames;
        counters_.videoReceivedBytes += event.size;
        // received_ checks each frame for the summary's mismatched counts and the audio RMS.
        received_.Video(static_cast<int>(event.info), static_cast<const uint8_t*>(event.data),
                        event.size);
        break;
    case DEVICE_EVENT_AUDIO_FRAME:
        ++counters_.audioReceivedFrames;
        counters_.audioReceivedBytes += event.size;
        received_.Audio(event.info, static_cast<const uint8_t*>(event.data), event.size);
        break;
    case DEVICE_EVENT_CUSTOM_DATA:
        ++counters_.messagesReceived;
        if (event.data != nullptr)
            Note("message from " + who + ": " + EscapeForTerminal(event.Payload()));
        // An echo counts as sent only when SendEchoReply reports success.
        if (options_.echo && SendEchoReply(handle_, event))
            ++counters_.messagesSent;
        break;
    case DEVICE_EVENT_ONLINE_DEVICE:
        Note("online: " + who);
        break;
    case DEVICE_EVENT_KEY_FRAME_REQUEST:
        // keyFrameSource_ stays null until StartSource succeeds, so requests before then, or with
        // --source none, are dropped.
        if (MediaSource* source = keyFrameSource_.load())
            source->RequestKeyFrame();
        break;
    // info is in bit/s, and the note shows kbit/s: info 600000 prints "target 600 kbit/s".
    // rates_.OnTarget gets the raw value.
    case DEVICE_EVENT_TARGET_BITRATE:
        if (event.peer != nullptr)
            FollowRate(rates_.OnTarget(event.peer, event.info),
                       "target " + std::to_string(event.info / 1000) + " kbit/s from " + who);
        break;
    default:
        break;
    }
    return 0;
}

// The settings of a platform or LAN instance; the texts point into options_, which outlives the
// create call that copies them.
VelantiDeviceOptions DeviceSession::InstanceSettings() const {
    // Zero-initialised, so any field a mode leaves out stays zero or null.
    VelantiDeviceOptions settings{};
    settings.size = sizeof settings;
    settings.accessToken = options_.accessToken.c_str();
    settings.lanKey = options_.lanKey.c_str();
    switch (options_.mode) {
    case Mode::Serve:
    case Mode::Call:
        settings.kind = VELANTI_INSTANCE_PLATFORM;
        settings.host = options_.platformHost.c_str();
        settings.port = options_.platformPort;
        settings.secure = options_.platformSecure ? 1 : 0;
        // Only Serve logs in under its own id; a caller passes no device id.
        settings.deviceId = options_.mode == Mode::Serve ? options_.deviceId.c_str() : nullptr;
        break;
    case Mode::LanServe:
        settings.kind = VELANTI_INSTANCE_LAN_SERVICE;
        settings.port = options_.lanPort;
        break;
    case Mode::LanCall:
        settings.kind = VELANTI_INSTANCE_LAN_CLIENT;
        settings.host = options_.lanHost.c_str();
        settings.port = options_.lanPort;
        // A LAN client always uses the fixed client id, never --id.
        settings.deviceId = kLanClientId;
        break;
    // CreateInstance builds a WHIP publisher without these settings, so nothing is filled in.
    case Mode::Whip:
        break;
    }
    return settings;
}

bool DeviceSession::CreateInstance(std::string& error) {
    int status = -1;
    switch (options_.mode) {
    case Mode::Serve:
    case Mode::Call:
    case Mode::LanServe:
    case Mode::LanCall: {
        const VelantiDeviceOptions settings = InstanceSettings();
        status = Velanti_Device_CreateWithOptions(&handle_, &settings, OnEvent, this);
        // A caller connects to its target right after creation. A non-zero status from either call
        // fails the run.
        if (status == 0 && options_.mode == Mode::Call)
            status = Velanti_Caller_Connect(handle_, options_.target.c_str());
        break;
    }
    case Mode::Whip: {
        std::string account;
        status = CreateWhipPublisher(options_.whipUrl, options_.whipToken, options_.videoCodec,
                                     options_.audioCodec, &handle_, OnEvent, this, account);
        Note(account);
        break;
    }
    }
    if (status != 0) {
        error = "the SDK refused the instance (" + std::to_string(status) + ")";
        return false;
    }
    // Announces the codecs chosen by --video and --audio, where 0 means none, for every instance
    // except the WHIP publisher.
    if (options_.mode != Mode::Whip)
        Velanti_Device_SetChannelInfo(handle_, options_.videoCodec, options_.audioCodec);
    return true;
}

void DeviceSession::SendPendingTexts() {
    // Waits until a peer is connected and a data channel has opened. textsSent_ is a plain bool
    // because only Run's thread touches it.
    if (textsSent_ || connectedPeers_ == 0 || !channelOpen_)
        return;
    // Set before sending, so a message that fails to send is not retried.
    textsSent_ = true;
    for (const std::string& text : options_.texts) {
        if (Velanti_Device_SendCustomData(handle_, nullptr, 0, text.data(),
                                          static_cast<int>(text.size())) == 0)
            ++counters_.messagesSent;
    }
}

void DeviceSession::PublishWhipOffer() {
    std::string offer;
    {
        std::lock_guard lock(offerMutex_);
        // The swap empties whipOffer_ under the lock, so each offer is posted once and the HTTP
        // exchange runs without holding offerMutex_.
        offer.swap(whipOffer_);
    }
    if (offer.empty())
        return;
    Note("posting the offer to " + options_.whipUrl);
    const WhipReply reply = PostWhipOffer(options_.whipUrl, options_.whipToken, offer);
    Note(reply.account);
    if (!reply.refusal.empty()) {
        Note("the WHIP reply was not used: " + reply.refusal);
        return;
    }
    // Nothing is stored on this path, so Finish deletes nothing.
    if (!reply.created) {
        // Only a 201 carries an answer; any other reply is reported and never applied.
        Note("the WHIP endpoint refused the offer (status " + std::to_string(reply.status) + ")");
        return;
    }
    // The location is kept only for a created resource; Finish sends the DELETE to it.
    whipLocation_ = reply.location;
    const int status = Velanti_Device_Whip_SetRemoteDescription(handle_, reply.answer.c_str());
    Note("answer applied (" + std::to_string(status) + ")");
}

void DeviceSession::PrintCounters(const char* prefix) {
    // pathType_ is read once, and each counter is loaded separately. The line is a snapshot of
    // each field, not of all of them together.
    const int path = pathType_;
    std::lock_guard lock(printMutex_);
    std::printf("%s path=%s video_sent_frames=%lld video_sent_bytes=%lld "
                "audio_sent_frames=%lld audio_sent_bytes=%lld video_received_frames=%lld "
                "video_received_bytes=%lld audio_received_frames=%lld audio_received_bytes=%lld "
                "messages_sent=%lld messages_received=%lld video_received_mismatched=%lld "
                "audio_received_mismatched=%lld audio_received_rms=%lld access_denied=%lld\n",
                prefix,
                path == 2   ? "relayed"
                : path == 1 ? "direct"
                            : "none",
                static_cast<long long>(counters_.videoSentFrames.load()),
                static_cast<long long>(counters_.videoSentBytes.load()),
                static_cast<long long>(counters_.audioSentFrames.load()),
                static_cast<long long>(counters_.audioSentBytes.load()),
                static_cast<long long>(counters_.videoReceivedFrames.load()),
                static_cast<long long>(counters_.videoReceivedBytes.load()),
                static_cast<long long>(counters_.audioReceivedFrames.load()),
                static_cast<long long>(counters_.audioReceivedBytes.load()),
                static_cast<long long>(counters_.messagesSent.load()),
                static_cast<long long>(counters_.messagesReceived.load()),
                static_cast<long long>(received_.VideoMismatched()),
                static_cast<long long>(received_.AudioMismatched()),
                static_cast<long long>(received_.PcmRms()),
                static_cast<long long>(counters_.accessDenied.load()));
    std::fflush(stdout);
}

// Any thread. kbps 0: the rate stays.
void DeviceSession::FollowRate(uint32_t kbps, const std::string& why) {
    // rates_ returns 0 when its target did not change, so nothing is sent to the encoder.
    if (kbps == 0)
        return;
    // FollowRate runs on SDK threads, so it reads the atomic pointer rather than source_. A target
    // that arrives before the source started updates only rates_.
    MediaSource* source = keyFrameSource_.load();
    // Sources that pass video through unencoded return false, so no note is printed for them.
    if (source != nullptr && source->SetVideoBitrate(kbps))
        Note("video encoder at " + std::to_string(kbps) + " kbit/s (" + why + ")");
}

void DeviceSession::PrintPeerStats() {
    // The set is copied under the lock, so the SDK calls and the printing run without holding
    // peersMutex_.
    std::set<std::string> peers;
    {
        std::lock_guard lock(peersMutex_);
        peers = peers_;
    }
    const uint32_t encoderKbps = rates_.CurrentKbps();
    for (const std::string& peer : peers) {
        VelantiPeerStats stats{};
        stats.size = sizeof stats;
        // A peer whose figures cannot be fetched, for example one that has just left, is skipped.
        if (Velanti_Device_GetPeerStats(handle_, peer.c_str(), &stats) != 0)
            continue;
        std::lock_guard lock(printMutex_);
        std::printf("peer_stats peer=%s rtt_ms=%u loss=%.4f jitter_ms=%.2f send_kbps=%u "
                    "receive_kbps=%u target_kbps=%u video_encoder_kbps=%u\n",
                    EscapeForTerminal(peer).c_str(), stats.roundTripTimeMs, stats.lossFraction,
                    stats.jitterMs, stats.sendBitrate / 1000, stats.receiveBitrate / 1000,
                    stats.targetBitrate / 1000, encoderKbps);
        std::fflush(stdout);
    }
}

bool DeviceSession::StartSource(std::string& error) {
    // With no source, keyFrameSource_ stays null, so key-frame requests and rate targets are
    // ignored.
    if (options_.source == "none")
        return true;
    // 0 means --video-bitrate was not given. libPullway then uses its own default and the test
    // pattern uses kTestPatternKbps.
    const auto kbps = uint32_t(options_.videoBitrateKbps);
    if (options_.source == "test" || options_.source == "timecode") {
        TestPatternOptions pattern;
        pattern.videoKbps = kbps > 0 ? kbps : kTestPatternKbps;
        pattern.timeCode = options_.source == "timecode";
        source_ = MakeTestPatternSource(options_.videoCodec, options_.audioCodec, pattern);
    } else {
        source_ =
            MakePullwaySource(options_.source, options_.videoCodec, options_.audioCodec, kbps);
    }
    // Both run on the source's own threads.
    MediaSink sink;
    // A frame is counted only when the SDK accepted it while a peer was connected. Frames sent
    // with no peer present are left out of the summary.
    sink.video = [this](const uint8_t* data, int size, bool key, int64_t ms) {
        if (Velanti_Device_SendVideoFrame(handle_, data, size, key ? 1 : 0, ms) == 0 &&
            connectedPeers_ > 0) {
            ++counters_.videoSentFrames;
            counters_.videoSentBytes += size;
        }
    };
    sink.audio = [this](const uint8_t* data, int size, int64_t ms) {
        if (Velanti_Device_SendAudioFrame(handle_, data, size, ms) == 0 && connectedPeers_ > 0) {
            ++counters_.audioSentFrames;
            counters_.audioSentBytes += size;
        }
    };
    std::string reason;
    if (!source_->Start(sink, reason)) {
        error = "source " + options_.source + ": " + reason;
        // The failed source is dropped, so neither the destructor nor Finish calls Stop on it.
        source_.reset();
        return false;
    }
    // Published only after Start succeeded, so SDK threads never reach a source that is not
    // running.
    keyFrameSource_ = source_.get();
    return true;
}

void DeviceSession::RunUntilDone(const std::atomic<bool>& stopRequested) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto lastCallAttempt = start;
    auto lastStats = start;
    auto linkedSince = start;
    bool listed = false;
    while (!stopRequested) {
        // Every check below runs at most once per 100 ms, and a stop request is noticed within
        // about that time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // A duration of 0 means no time limit.
        if (options_.durationSeconds > 0 && elapsed >= options_.durationSeconds)
            break;
        // A frame limit of 0 means no limit.
        if (options_.maxFrames > 0 && counters_.videoReceivedFrames >= options_.maxFrames)
            break;
        SendPendingTexts();
        if (options_.stats && now - lastStats >= std::chrono::seconds(1)) {
            lastStats = now;
            PrintCounters("stats");
            PrintPeerStats();
        }
        // While the link is down linkedSince keeps moving, so the listing waits for one second of
        // unbroken link: a link up at 3.0 s lists at about 4.0 s.
        if (!linkUp_)
            linkedSince = now;
        if (options_.listDevices && !listed && now - linkedSince >= std::chrono::seconds(1)) {
            // listed makes the request happen only once per run, even if the link later drops and
            // comes back.
            listed = true;
            Velanti_GetOnlineDevices(handle_);
        }
        // Runs every tick, but posts only when Handle has stored a new offer.
        if (options_.mode == Mode::Whip)
            PublishWhipOffer();
        // A call announced before the link came up is sent by the link itself; one that raced
        // the link's first announcement is sent again here.
        if (options_.mode == Mode::Call && linkUp_ && !offerReceived_ &&
            now - lastCallAttempt > std::chrono::seconds(5)) {
            // Retries at most every 5 s. The first retry comes at least 5 s after the run started.
            lastCallAttempt = now;
            Velanti_Caller_Connect(handle_, nullptr);
        }
    }
}

void DeviceSession::Finish() {
    // The source stops first, so no sink call sends into an instance that is being released.
    if (source_)
        source_->Stop();
    // The WHIP resource is deleted before the client stops and the handle is released.
    if (!whipLocation_.empty())
        Note(DeleteWhipResource(options_.whipUrl, options_.whipToken, whipLocation_)
                 ? "WHIP session deleted"
                 : "the WHIP session could not be deleted");
    if (options_.mode == Mode::Whip)
        StopWhipClient();
    Velanti_Device_Release(&handle_);
    // Printed last, so the summary holds the final values of the counters.
    PrintCounters("summary");
}

int DeviceSession::Run(const std::atomic<bool>& stopRequested) {
    std::string error;
    // A failure of either step skips the polling and Finish; the destructor does the cleanup.
    if (!CreateInstance(error) || !StartSource(error)) {
        std::fprintf(stderr, "velanti-device: %s\n", error.c_str());
        return 1;
    }
    RunUntilDone(stopRequested);
    Finish();
    return 0;
}

} // namespace velanti::device
