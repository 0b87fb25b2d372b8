/*
 * Moves media and custom data between the application and the core RTC library's per-peer roles.
 * Outgoing frames and data go to every connected role of the instance's peers, while the instance
 * lock and each entry's lock are held. Incoming frames arrive through the transceiver and data
 * channel callbacks, whose context is a PeerRole. Those callbacks read the core's frame record and
 * raise device events. G.711 audio is cut into 160-byte blocks per role and raised as expanded
 * PCM, and a partial block waits in the role's remainder until later frames complete it.
 */
#include "media_exchange.h"

#include "device_events.h"
#include "g711.h"
#include "instance_lock.h"
#include "peer_table.h"
#include "runtime/byte_order.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"
#include "runtime/peer_entry.h"
#include "velanti_open.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace velanti {
namespace {

// Presentation time of the last video frame received on a PUBLISHER role, for the interval
// diagnostic only.
std::atomic<uint64_t> lastPublisherVideoTime{0};

struct ReceivedFrame {
    uint32_t flags;
    uint64_t presentationTime;
    uint32_t size;
    const uint8_t* data;
};

ReceivedFrame ReadFrame(const void* record) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    // Each field is read little-endian at its fixed offset, and the data pointer is loaded as
    // stored, so the frame bytes are never copied here.
    return ReceivedFrame{LoadLe32(bytes + VELANTI_RTC_FRAME_FLAGS),
                         LoadLe64(bytes + VELANTI_RTC_FRAME_PTS),
                         LoadLe32(bytes + VELANTI_RTC_FRAME_DATA_SIZE),
                         static_cast<const uint8_t*>(LoadPointer(bytes + VELANTI_RTC_FRAME_DATA))};
}

PeerEntry* EntryOf(void* context) {
    auto* role = static_cast<PeerRole*>(context);
    // The callbacks' context is a PeerRole; a null context yields no entry, and the callback then
    // does nothing.
    return role != nullptr ? role->entry : nullptr;
}

void RaiseVideoFrame(DeviceInstance* instance, const char* peer, int codec,
                     const ReceivedFrame& frame) {
    // The codec travels in the info argument, and flag 1 marks the event as carrying frame data.
    CallbackData(instance, peer, DEVICE_EVENT_VIDEO_FRAME, static_cast<uint32_t>(codec), 1,
                 frame.data, static_cast<int>(frame.size), static_cast<int>(frame.flags),
                 frame.presentationTime);
}

// The core library asks for a key frame of the video sent on this role's transceiver.
void RaiseKeyFrameRequest(DeviceInstance* instance, const char* peer, int codec) {
    CallbackData(instance, peer, DEVICE_EVENT_KEY_FRAME_REQUEST, static_cast<uint32_t>(codec), 0,
                 nullptr, 0, 0, 0);
}

// The core library's new target for the video sent on this role's transceiver.
void RaiseTargetBitrate(DeviceInstance* instance, const char* peer, const void* record) {
    const uint32_t bps =
        LoadLe32(static_cast<const uint8_t*>(record) + VELANTI_RTC_FRAME_TARGET_BPS);
    CallbackData(instance, peer, DEVICE_EVENT_TARGET_BITRATE, bps, 0, nullptr, 0, 0, 0);
}

// Expands one 160-byte block of G.711 codes and raises it as 320 bytes of PCM.
void RaiseG711Block(DeviceInstance* instance, const char* peer, bool aLaw, const uint8_t* codes,
                    uint64_t timestamp) {
    // 160 codes expand to 160 two-byte samples, hence the 320-byte buffer on the stack.
    uint8_t block[2 * G711Remainder::kBlock];
    ExpandG711(aLaw, codes, G711Remainder::kBlock, block);
    // DECODED_PCM_MARKER takes the codec's place in info, so the receiver can tell the data is
    // already linear PCM.
    CallbackData(instance, peer, DEVICE_EVENT_AUDIO_FRAME, DECODED_PCM_MARKER, 1, block,
                 sizeof block, 0, timestamp);
}

// Raises every whole 160-byte block of the stream's codes: first the remainder of earlier frames
// completed from this one, then the frame's own blocks (however large the frame); what is left
// waits for the next frame. Every block of one frame carries the frame's time.
void StageG711(DeviceInstance* instance, const char* peer, G711Remainder& remainder, int codec,
               const uint8_t* data, size_t size, uint64_t timestamp) {
    constexpr size_t kBlock = G711Remainder::kBlock;
    const bool aLaw = codec == VELANTI_CODEC_PCMA;
    // The role's lock guards the remainder, so two frames for one role cannot interleave their
    // codes.
    std::lock_guard guard(remainder.lock);
    size_t used = 0;
    // Trace with fill 100 and a 300-byte frame: 60 bytes complete the remainder, which is raised.
    // The loop then raises bytes 60 to 219 as one block, and the last 80 bytes become the new
    // remainder with fill 80.
    if (remainder.fill > 0) {
        used = std::min(kBlock - static_cast<size_t>(remainder.fill), size);
        std::memcpy(remainder.codes + remainder.fill, data, used);
        remainder.fill += static_cast<int>(used);
        // A frame too short to complete the remainder only adds to it and raises nothing.
        if (remainder.fill < static_cast<int>(kBlock))
            return;
        remainder.fill = 0;
        RaiseG711Block(instance, peer, aLaw, remainder.codes, timestamp);
    }
    for (; size - used >= kBlock; used += kBlock)
        RaiseG711Block(instance, peer, aLaw, data + used, timestamp);
    // Fewer than 160 bytes are left here, so the copy always fits the remainder buffer.
    std::memcpy(remainder.codes, data + used, size - used);
    remainder.fill = static_cast<int>(size - used);
}

} // namespace

void SendMediaFrame(DeviceInstance* instance, MediaKind kind, const void* data, int size,
                    bool keyFrame, int64_t timestampMs) {
    uint8_t frame[VELANTI_RTC_FRAME_SIZE] = {};
    StoreLe32(frame + VELANTI_RTC_FRAME_FLAGS, keyFrame ? VELANTI_RTC_FRAME_FLAG_KEY : 0);
    // The millisecond time is multiplied by 10000 for the record, for example 40 ms is stored as
    // 400000.
    StoreLe64(frame + VELANTI_RTC_FRAME_PTS, static_cast<uint64_t>(timestampMs * 10000));
    StoreLe32(frame + VELANTI_RTC_FRAME_DATA_SIZE, static_cast<uint32_t>(size));
    // Only the pointer to the caller's bytes goes into the record; rtcWriteFrame uses it before
    // this function returns.
    StorePointer(frame + VELANTI_RTC_FRAME_DATA, data);

    const CoreRtcTable& rtc = CoreRtc();
    // The instance lock keeps the peer list stable while it is walked, and each entry's lock then
    // guards that entry's roles.
    InstanceLock guard(instance);
    for (PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next) {
        std::lock_guard entryGuard(entry->lock);
        for (PeerRole& role : entry->roles) {
            RtcHandle transceiver =
                kind == MediaKind::Video ? role.videoTransceiver : role.audioTransceiver;
            // A role without a transceiver of this kind, or not yet connected, is skipped, so a
            // frame may reach no peer at all.
            if (transceiver != nullptr && role.connected == 1)
                rtc.rtcWriteFrame(transceiver, frame);
        }
    }
}

void SendCustomData(DeviceInstance* instance, const char* peer, uint32_t flag, const void* data,
                    int size) {
    // A null or empty peer sends to every entry; otherwise only to entries whose text matches
    // exactly.
    const bool everyone = peer == nullptr || peer[0] == '\0';
    const CoreRtcTable& rtc = CoreRtc();
    InstanceLock guard(instance);
    for (PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next) {
        std::lock_guard entryGuard(entry->lock);
        if (!everyone && std::strcmp(entry->peerText, peer) != 0)
            continue;
        for (PeerRole& role : entry->roles) {
            if (role.dataChannel != nullptr && role.connected == 1)
                rtc.rtcDataChannelSend(role.dataChannel, flag, data, size);
        }
    }
}

void OnRemoteAudioFrame(DeviceInstance* instance, PeerRole& role, int codec, const uint8_t* data,
                        int size, int64_t presentationTime) {
    // The last audio codec received is recorded on the instance, whichever peer sent it.
    instance->audioCodec = static_cast<uint32_t>(codec);
    const char* peer = role.entry->peerText;
    // The received time is divided by 1000, for example 400000 becomes 400.
    const uint64_t timestamp = static_cast<uint64_t>(presentationTime) / 1000;
    // Codecs other than G.711 are raised as they came, even with no data; only G.711 needs bytes
    // to stage.
    if (codec != VELANTI_CODEC_PCMU && codec != VELANTI_CODEC_PCMA) {
        CallbackData(instance, peer, DEVICE_EVENT_AUDIO_FRAME, static_cast<uint32_t>(codec), 1,
                     data, size, 0, timestamp);
        return;
    }
    if (data == nullptr || size < 1)
        return;
    StageG711(instance, peer, role.g711, codec, data, static_cast<size_t>(size), timestamp);
}

int __Velanti_Device_Transceiver_Callback(void* context, int kind, int codec, void* record) {
    PeerEntry* entry = EntryOf(context);
    // Calls without an owner or a record are ignored; 0 is the only value ever returned to the
    // core.
    if (entry == nullptr || entry->owner == nullptr || record == nullptr)
        return 0;
    // The application may hang up this peer from an event; the G.711 blocks that follow still
    // read the entry.
    const PeerEntryRef keep(entry);
    if (static_cast<PeerRole*>(context)->reportedGone)
        return 0; // frames the core still had when the peer was reported gone
    const ReceivedFrame frame = ReadFrame(record);
    if (kind == RTC_FRAME_VIDEO) {
        // Swaps in this frame's time and logs the gap since the previous one. The stored time is
        // shared by every instance and peer.
        const uint64_t last = lastPublisherVideoTime.exchange(frame.presentationTime);
        VELANTI_LOG_AS("__Velanti_Device_Transceiver_Callback",
                       "############## presentationTs:%llu   interval:%llu\n",
                       static_cast<unsigned long long>(frame.presentationTime),
                       static_cast<unsigned long long>(frame.presentationTime - last));
        RaiseVideoFrame(entry->owner, entry->peerText, codec, frame);
    } else if (kind == RTC_FRAME_AUDIO) {
        // The role itself is passed on because the G.711 remainder belongs to the role, not to the
        // entry.
        OnRemoteAudioFrame(entry->owner, *static_cast<PeerRole*>(context), codec, frame.data,
                           static_cast<int>(frame.size),
                           static_cast<int64_t>(frame.presentationTime));
    } else if (kind == RTC_FRAME_KEY_REQUEST) {
        RaiseKeyFrameRequest(entry->owner, entry->peerText, codec);
    } else if (kind == RTC_FRAME_TARGET_BITRATE) {
        RaiseTargetBitrate(entry->owner, entry->peerText, record);
    }
    return 0;
}

// Handles frames the same way as __Velanti_Device_Transceiver_Callback, but without the interval
// diagnostic, and it logs video frames whose flags equal 1.
int __Velanti_Caller_Transceiver_Callback(void* context, int kind, int codec, void* record) {
    PeerEntry* entry = EntryOf(context);
    if (entry == nullptr || entry->owner == nullptr || record == nullptr)
        return 0;
    const PeerEntryRef keep(entry);
    if (static_cast<PeerRole*>(context)->reportedGone)
        return 0; // frames the core still had when the peer was reported gone
    const ReceivedFrame frame = ReadFrame(record);
    if (kind == RTC_FRAME_VIDEO) {
        VELANTI_LOG_AS("__Velanti_Caller_Transceiver_Callback",
                       "############## presentationTs:%llu\n",
                       static_cast<unsigned long long>(frame.presentationTime));
        RaiseVideoFrame(entry->owner, entry->peerText, codec, frame);
        if (frame.flags == 1)
            VELANTI_LOG_AS("__Velanti_Caller_Transceiver_Callback",
                           "############## Caller callback video.\n");
    } else if (kind == RTC_FRAME_AUDIO) {
        OnRemoteAudioFrame(entry->owner, *static_cast<PeerRole*>(context), codec, frame.data,
                           static_cast<int>(frame.size),
                           static_cast<int64_t>(frame.presentationTime));
    } else if (kind == RTC_FRAME_KEY_REQUEST) {
        RaiseKeyFrameRequest(entry->owner, entry->peerText, codec);
    } else if (kind == RTC_FRAME_TARGET_BITRATE) {
        RaiseTargetBitrate(entry->owner, entry->peerText, record);
    }
    return 0;
}

int __Velanti_DataChannel_Callback(void* context, int kind, int flag, char* data, int size) {
    PeerEntry* entry = EntryOf(context);
    if (entry == nullptr || entry->owner == nullptr)
        return 0;
    const PeerEntryRef keep(entry);
    // A message becomes a custom data event and a usable channel becomes a channel-open event.
    // Data and size are passed on as given, and other kinds are ignored.
    if (kind == RTC_DATA_MESSAGE)
        CallbackData(entry->owner, entry->peerText, DEVICE_EVENT_CUSTOM_DATA, 0, flag, data, size,
                     0, 0);
    else if (kind == RTC_DATA_USABLE)
        CallbackData(entry->owner, entry->peerText, DEVICE_EVENT_DATA_CHANNEL_OPEN, 0, flag, data,
                     size, 0, 0);
    return 0;
}

} // namespace velanti
