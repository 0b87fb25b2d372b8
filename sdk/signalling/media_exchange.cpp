#include "media_exchange.h"

#include "device_events.h"
#include "g711.h"
#include "peer_entry.h"
#include "runtime/byte_order.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"
#include "velanti_open.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace velanti {
namespace {

constexpr int kG711Block = 160;

// Presentation time of the last video frame received on a PUBLISHER role, for the interval
// diagnostic only.
std::atomic<uint64_t> g_lastPublisherVideoTime{0};

struct ReceivedFrame {
    uint32_t flags;
    uint64_t presentationTime;
    uint32_t size;
    const uint8_t* data;
};

ReceivedFrame ReadFrame(const void* record) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    return ReceivedFrame{LoadLe32(bytes + VELANTI_RTC_FRAME_FLAGS),
                         LoadLe64(bytes + VELANTI_RTC_FRAME_PTS),
                         LoadLe32(bytes + VELANTI_RTC_FRAME_DATA_SIZE),
                         static_cast<const uint8_t*>(LoadPointer(bytes + VELANTI_RTC_FRAME_DATA))};
}

PeerEntry* EntryOf(void* context) {
    auto* role = static_cast<PeerRole*>(context);
    return role != nullptr ? role->entry : nullptr;
}

void RaiseVideoFrame(DeviceInstance* instance, const char* peer, int codec,
                     const ReceivedFrame& frame) {
    CallbackData(instance, peer, DEVICE_EVENT_VIDEO_FRAME, static_cast<uint32_t>(codec), 1,
                 frame.data, static_cast<int>(frame.size), static_cast<int>(frame.flags),
                 frame.presentationTime);
}

// Appends G.711 codes to the instance's staging buffer and raises every complete block.
void StageG711(DeviceInstance* instance, const char* peer, int codec, const uint8_t* data,
               int size, uint64_t timestamp) {
    std::lock_guard guard(instance->g711Lock);
    G711Staging& staging = instance->g711Staging;
    if (staging.capacity < size) {
        if (staging.data == nullptr) {
            const int capacity = 2 * size + 1024;
            staging.data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1));
            staging.capacity = staging.data != nullptr ? capacity : 0;
        } else {
            std::memset(staging.data, 0, static_cast<size_t>(staging.capacity));
        }
        staging.fill = 0;
    }
    if (staging.data == nullptr)
        return;
    if (size >= 1 && staging.fill + size <= staging.capacity) {
        std::memcpy(staging.data + staging.fill, data, static_cast<size_t>(size));
        staging.fill += size;
    }
    int consumed = 0;
    uint8_t block[2 * kG711Block];
    while (staging.fill - consumed >= kG711Block) {
        ExpandG711(codec == VELANTI_CODEC_PCMA, staging.data + consumed, kG711Block, block);
        consumed += kG711Block;
        CallbackData(instance, peer, DEVICE_EVENT_AUDIO_FRAME, DECODED_PCM_MARKER, 1, block,
                     sizeof block, 0, timestamp);
    }
    std::memmove(staging.data, staging.data + consumed,
                 static_cast<size_t>(staging.fill - consumed));
    staging.fill -= consumed;
}

} // namespace

void SendMediaFrame(DeviceInstance* instance, MediaKind kind, const void* data, int size,
                    bool keyFrame, int64_t timestampMs) {
    uint8_t frame[VELANTI_RTC_FRAME_SIZE] = {};
    StoreLe32(frame + VELANTI_RTC_FRAME_FLAGS, keyFrame ? VELANTI_RTC_FRAME_FLAG_KEY : 0);
    StoreLe64(frame + VELANTI_RTC_FRAME_PTS, static_cast<uint64_t>(timestampMs * 10000));
    StoreLe32(frame + VELANTI_RTC_FRAME_DATA_SIZE, static_cast<uint32_t>(size));
    StorePointer(frame + VELANTI_RTC_FRAME_DATA, data);

    const CoreRtcTable& rtc = CoreRtc();
    InstanceLock guard(instance);
    for (PeerEntry* entry = instance->peers; entry != nullptr; entry = entry->next) {
        std::lock_guard entryGuard(entry->lock);
        for (PeerRole& role : entry->roles) {
            RtcHandle transceiver =
                kind == MediaKind::Video ? role.videoTransceiver : role.audioTransceiver;
            if (transceiver != nullptr && role.connected == 1)
                rtc.rtcWriteFrame(transceiver, frame);
        }
    }
}

void SendCustomData(DeviceInstance* instance, const char* peer, uint32_t flag, const void* data,
                    int size) {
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

void OnRemoteAudioFrame(DeviceInstance* instance, const char* peer, int codec,
                        const uint8_t* data, int size, int64_t presentationTime) {
    instance->audioCodec = static_cast<uint32_t>(codec);
    const uint64_t timestamp = static_cast<uint64_t>(presentationTime) / 1000;
    if (codec != VELANTI_CODEC_PCMU && codec != VELANTI_CODEC_PCMA) {
        CallbackData(instance, peer, DEVICE_EVENT_AUDIO_FRAME, static_cast<uint32_t>(codec), 1,
                     data, size, 0, timestamp);
        return;
    }
    StageG711(instance, peer, codec, data, size, timestamp);
}

int __Velanti_Device_Transceiver_Callback(void* context, int kind, int codec, void* record) {
    PeerEntry* entry = EntryOf(context);
    if (entry == nullptr || entry->owner == nullptr || record == nullptr)
        return 0;
    const ReceivedFrame frame = ReadFrame(record);
    if (kind == RTC_FRAME_VIDEO) {
        const uint64_t last = g_lastPublisherVideoTime.exchange(frame.presentationTime);
        VELANTI_LOG_AS("__Velanti_Device_Transceiver_Callback",
                       "############## presentationTs:%llu   interval:%llu\n",
                       static_cast<unsigned long long>(frame.presentationTime),
                       static_cast<unsigned long long>(frame.presentationTime - last));
        RaiseVideoFrame(entry->owner, entry->peerText, codec, frame);
    } else if (kind == RTC_FRAME_AUDIO) {
        OnRemoteAudioFrame(entry->owner, entry->peerText, codec, frame.data,
                           static_cast<int>(frame.size),
                           static_cast<int64_t>(frame.presentationTime));
    }
    return 0;
}

int __Velanti_Caller_Transceiver_Callback(void* context, int kind, int codec, void* record) {
    PeerEntry* entry = EntryOf(context);
    if (entry == nullptr || entry->owner == nullptr || record == nullptr)
        return 0;
    const ReceivedFrame frame = ReadFrame(record);
    if (kind == RTC_FRAME_VIDEO) {
        VELANTI_LOG_AS("__Velanti_Caller_Transceiver_Callback", "############## presentationTs:%llu\n",
                       static_cast<unsigned long long>(frame.presentationTime));
        RaiseVideoFrame(entry->owner, entry->peerText, codec, frame);
        if (frame.flags == 1)
            VELANTI_LOG_AS("__Velanti_Caller_Transceiver_Callback",
                           "############## Caller callback video.\n");
    } else if (kind == RTC_FRAME_AUDIO) {
        OnRemoteAudioFrame(entry->owner, entry->peerText, codec, frame.data,
                           static_cast<int>(frame.size),
                           static_cast<int64_t>(frame.presentationTime));
    }
    return 0;
}

int __Velanti_DataChannel_Callback(void* context, int kind, int flag, char* data, int size) {
    PeerEntry* entry = EntryOf(context);
    if (entry == nullptr || entry->owner == nullptr)
        return 0;
    if (kind == RTC_DATA_MESSAGE)
        CallbackData(entry->owner, entry->peerText, DEVICE_EVENT_CUSTOM_DATA, 0, flag, data, size,
                     0, 0);
    else if (kind == RTC_DATA_USABLE)
        CallbackData(entry->owner, entry->peerText, DEVICE_EVENT_DATA_CHANNEL_OPEN, 0, flag, data,
                     size, 0, 0);
    return 0;
}

} // namespace velanti
