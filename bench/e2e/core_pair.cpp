/*
 * Runs two connections of the core library in this process through offer, answer and connection,
 * marking each step on the shared timeline. Each Peer owns its connection, two transceivers and an
 * optional data channel. The library's callbacks store the description and the connected flag
 * under the Peer's mutex and wake its waiters. ConnectCorePair keeps the order: create both,
 * create the offer, adopt the channel, accept the offer, apply the answer, then wait for both to
 * connect.
 */
#include "core_pair.h"

#include <velanti/core_rtc.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace velanti::bench {
namespace {

// Bound on each wait for a description or a connection; a longer step makes ConnectCorePair return
// false.
constexpr std::chrono::seconds kStepLimit{10};

// Writes `value` little-endian, so 0x01020304 is stored as 04 03 02 01.
void StoreLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

class Peer {
public:
    Peer(SetupTimeline& timeline, const char* connectedStep)
        : timeline_(timeline), connectedStep_(connectedStep) {}
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // Frees the channel, then the transceivers, then the connection. Only handles that were made
    // are freed, so a Create that failed partway is also cleaned up.
    ~Peer() {
        const CoreRtcTable& rtc = *VelantiRtc_GetOperationTable();
        if (channel_ != nullptr)
            rtc.rtcFreeDataChannel(&channel_);
        for (RtcHandle* transceiver : {&video_, &audio_})
            if (*transceiver != nullptr)
                rtc.rtcFreeTransceiver(transceiver);
        if (connection_ != nullptr)
            rtc.rtcFreePeerConnection(&connection_);
    }

    bool Create(bool dataChannel) {
        const CoreRtcTable& rtc = *VelantiRtc_GetOperationTable();
        std::vector<uint8_t> config(VELANTI_RTC_CONFIG_SIZE, 0);
        // The rest of the configuration stays zero; only the policy field is set.
        StoreLe32(config.data() + VELANTI_RTC_CONFIG_POLICY, 2);
        if (rtc.rtcCreatePeerConnection(&connection_, config.data(), OnState, this) != 0)
            return false;
        const uint32_t direction = RTC_DIRECTION_SENDRECV;
        // One send-and-receive transceiver each for H.264 video and PCMU audio. The handle goes
        // into video_ or audio_ so the destructor frees it even when a later step fails.
        for (auto [codec, kind, slot] :
             {std::tuple{RTC_CODEC_H264, RTC_TRACK_KIND_VIDEO, &video_},
              std::tuple{RTC_CODEC_PCMU, RTC_TRACK_KIND_AUDIO, &audio_}}) {
            std::vector<uint8_t> track(VELANTI_RTC_TRACK_SIZE, 0);
            StoreLe32(track.data() + VELANTI_RTC_TRACK_CODEC, static_cast<uint32_t>(codec));
            StoreLe32(track.data() + VELANTI_RTC_TRACK_KIND, static_cast<uint32_t>(kind));
            if (rtc.rtcAddTransceiver(slot, connection_, track.data(), &direction, OnFrame, this) !=
                0)
                return false;
        }
        // True without a data channel; otherwise true only if the channel "op" was made.
        return !dataChannel ||
               rtc.rtcCreateDataChannel(&channel_, connection_, "op", OnData, this) == 0;
    }

    // The answerer takes the offerer's channel as the SDK's caller side does.
    bool AdoptChannel() {
        // ConnectCorePair calls this before rtcAcceptOffer.
        return VelantiRtc_GetOperationTable()->rtcCreateDataChannel(&channel_, connection_, nullptr,
                                                                    OnData, this) == 0;
    }

    RtcHandle Connection() const { return connection_; }

    // Serves both the offer and the answer. A null sdp stores "", which WaitForDescription treats
    // as not yet come, so the wait runs out.
    static int OnDescription(void* custom, int, char* sdp) {
        auto* peer = static_cast<Peer*>(custom);
        std::lock_guard lock(peer->mutex_);
        peer->description_ = sdp != nullptr ? sdp : "";
        peer->changed_.notify_all();
        return 0;
    }

    // The description once it has come, or "" after the step limit.
    std::string WaitForDescription() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kStepLimit, [this] { return !description_.empty(); });
        return description_;
    }

    bool WaitConnected() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kStepLimit, [this] { return connected_; });
    }

private:
    static int OnState(void* custom, int state) {
        auto* peer = static_cast<Peer*>(custom);
        if (state == RTC_STATE_CONNECTED)
            peer->timeline_.Mark(peer->connectedStep_);
        std::lock_guard lock(peer->mutex_);
        // The flag latches: a later state other than connected does not clear it, so a waiter that
        // comes late still sees the connection.
        peer->connected_ = peer->connected_ || state == RTC_STATE_CONNECTED;
        peer->changed_.notify_all();
        return 0;
    }
    // Frames and data are ignored; only set-up is timed.
    static int OnFrame(void*, int, int, void*) { return 0; }
    static int OnData(void*, int, int, char*, int) { return 0; }

    SetupTimeline& timeline_;
    const char* connectedStep_;
    RtcHandle connection_ = nullptr;
    RtcHandle video_ = nullptr;
    RtcHandle audio_ = nullptr;
    RtcHandle channel_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string description_;
    bool connected_ = false;
};

} // namespace

bool ConnectCorePair(SetupTimeline& timeline, bool dataChannel) {
    const CoreRtcTable& rtc = *VelantiRtc_GetOperationTable();
    Peer offerer(timeline, "core offerer connected");
    Peer answerer(timeline, "core answerer connected");
    // Only the offerer makes the channel; the answerer takes it through AdoptChannel.
    if (!offerer.Create(dataChannel) || !answerer.Create(false))
        return false;
    // This mark starts the "create-offer -> both connected" span the bench reports.
    timeline.Mark("core connections made");
    if (rtc.rtcCreateOffer(offerer.Connection(), Peer::OnDescription, &offerer) != 0)
        return false;
    const std::string offer = offerer.WaitForDescription();
    if (offer.empty())
        return false;
    timeline.Mark("core offer created");
    if (dataChannel && !answerer.AdoptChannel())
        return false;
    if (rtc.rtcAcceptOffer(answerer.Connection(), offer.c_str(), Peer::OnDescription, &answerer) !=
        0)
        return false;
    const std::string answer = answerer.WaitForDescription();
    if (answer.empty())
        return false;
    timeline.Mark("core answer created");
    if (rtc.rtcSetRemoteAnswer(offerer.Connection(), answer.c_str()) != 0)
        return false;
    timeline.Mark("core answer applied");
    // Waits on the offerer first. Because the answerer's flag latches, a connection during that
    // wait is not missed.
    return offerer.WaitConnected() && answerer.WaitConnected();
}

} // namespace velanti::bench
