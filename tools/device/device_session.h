// One run of velanti-device: an SDK instance of the chosen kind, its media source, the event
// handling and the counters of the summary line.
#pragma once

#include "media_source.h"
#include "options.h"
#include "rate_follower.h"
#include "received_media_check.h"
#include "sdk_event.h"

#include <velanti_open.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace velanti::device {

// Written on the source's and the SDK's threads, read by Run's thread for the summary.
struct Counters {
    std::atomic<int64_t> videoSentFrames{0}, videoSentBytes{0};
    std::atomic<int64_t> audioSentFrames{0}, audioSentBytes{0};
    std::atomic<int64_t> videoReceivedFrames{0}, videoReceivedBytes{0};
    std::atomic<int64_t> audioReceivedFrames{0}, audioReceivedBytes{0};
    std::atomic<int64_t> messagesSent{0}, messagesReceived{0};
    std::atomic<int64_t> accessDenied{0}; // DEVICE_EVENT_ACCESS_DENIED events
};

class DeviceSession {
public:
    explicit DeviceSession(const Options& options);
    ~DeviceSession();

    // Runs until stopRequested is set, the duration passed or enough frames arrived, on the
    // calling thread. Returns the process exit code.
    int Run(const std::atomic<bool>& stopRequested);

private:
    // The SDK's callback. It runs on the instance's link thread, on the core library's threads
    // and, for a WHIP publisher, on the thread inside CreateInstance; calls may overlap.
    static int OnEvent(void* user, const char* peer, int type, uint32_t info, int flag,
                       const void* data, int size, int frameFlags, uint64_t timestamp);
    int Handle(const SdkEvent& event);
    void PrintJson(const SdkEvent& event);

    // The rest runs on the thread of Run.
    VelantiDeviceOptions InstanceSettings() const;
    bool CreateInstance(std::string& error);
    bool StartSource(std::string& error);
    void RunUntilDone(const std::atomic<bool>& stopRequested);
    void Finish();
    void SendPendingTexts();
    void PublishWhipOffer();
    // Any thread: the printing is serialised.
    void Note(const std::string& line);
    void PrintCounters(const char* prefix);
    // Each connected peer's figures (Velanti_Device_GetPeerStats), one line per peer.
    void PrintPeerStats();
    // The video encoder follows the peers' bandwidth targets (rate_follower.h).
    void FollowRate(uint32_t kbps, const std::string& why);

    Options options_;
    VelantiDevice handle_ = nullptr;
    std::unique_ptr<MediaSource> source_;
    // The started source, for key-frame requests arriving on core library threads.
    std::atomic<MediaSource*> keyFrameSource_{nullptr};
    Counters counters_;
    ReceivedMediaCheck received_;
    std::atomic<int> connectedPeers_{0};
    std::atomic<int> pathType_{0}; // 1 direct, 2 relayed
    std::atomic<bool> channelOpen_{false};
    std::atomic<bool> linkUp_{false};
    std::atomic<bool> offerReceived_{false};
    bool textsSent_ = false;
    std::mutex offerMutex_; // whipOffer_, written by the event thread, taken by Run's thread
    std::string whipOffer_;
    std::string whipLocation_;
    std::mutex printMutex_; // one line at a time on standard output
    pullway::RateFollower rates_;
    std::mutex peersMutex_;
    std::set<std::string> peers_; // connected peers, for the statistics lines
};

} // namespace velanti::device
