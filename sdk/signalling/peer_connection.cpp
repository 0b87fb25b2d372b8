/*
 * Builds the connection roles of a peer entry through the core RTC library and handles the core
 * library's description and state callbacks for them. BuildPeerRole finds the entry under the
 * instance lock and calls Velanti_CreatePeer. That call fills the instance's connection config
 * from its ICE servers, creates the connection, then adds transceivers and a data channel: from
 * the instance's own codecs for the publisher, or from the codecs found in a remote offer for the
 * subscriber. Each callback gets its PeerRole as context and reaches the entry and owning instance
 * through it, holding a PeerEntryRef while it raises events.
 */
#include "peer_connection.h"

#include "device_events.h"
#include "instance_lock.h"
#include "link_send.h"
#include "media_exchange.h"
#include "peer_table.h"
#include "runtime/byte_order.h"
#include "runtime/core_rtc_binding.h"
#include "runtime/device_instance.h"
#include "runtime/diagnostics.h"
#include "runtime/peer_entry.h"
#include "signal_records.h"
#include "velanti_open.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velanti {
namespace {

// Log tag for every message of the build path; the state callback logs under its own tag.
constexpr const char* kBuilder = "Velanti_CreatePeer";
constexpr const char* kStateCallback = "__Velanti_ConnectionStateChange_Callback";

// One row of a codec table: the rtpmap text searched for in an SDP and the codec value returned
// when it is found.
struct CodecText {
    const char* text;
    int codec;
};

// Folds only the 26 ASCII capitals and leaves every other byte, non-ASCII ones included, as it is.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// RFC 4566 §6: encoding names in "a=rtpmap" are case-insensitive ("OPUS/48000/2" from one
// stack, "opus/48000/2" from another).
bool ContainsIgnoringCase(std::string_view text, std::string_view wanted) {
    // std::search with the folding predicate returns the start of the first match, or text.end()
    // when there is none.
    const auto found = std::search(text.begin(), text.end(), wanted.begin(), wanted.end(),
                                   [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
    return found != text.end();
}

// Returns 0 when the SDP has no media line of that kind. Otherwise the table's order decides, not
// the SDP's: an offer listing VP8/90000 before H264/90000 still yields H264. The codec text is
// looked for in the whole SDP, not only inside that media section.
int FirstCodec(std::string_view sdp, const char* mediaLine, const CodecText* table, size_t n) {
    if (sdp.find(mediaLine) == std::string_view::npos)
        return 0;
    for (size_t i = 0; i < n; ++i) {
        if (ContainsIgnoringCase(sdp, table[i].text))
            return table[i].codec;
    }
    return 0;
}

// Zeroed first so every field not written stays zero, then codec and kind as little-endian 32-bit
// values, the given track label, and a stream label of "0".
void FillTrack(uint8_t* track, int codec, const char* trackLabel, int kind) {
    std::memset(track, 0, VELANTI_RTC_TRACK_SIZE);
    StoreLe32(track + VELANTI_RTC_TRACK_CODEC, static_cast<uint32_t>(codec));
    StoreText(track + VELANTI_RTC_TRACK_LABEL, VELANTI_RTC_TRACK_LABEL_SIZE, trackLabel);
    StoreText(track + VELANTI_RTC_TRACK_STREAM_LABEL, VELANTI_RTC_TRACK_LABEL_SIZE, "0");
    StoreLe32(track + VELANTI_RTC_TRACK_KIND, static_cast<uint32_t>(kind));
}

// Adds one transceiver; logs and returns the status on failure.
int AddTransceiver(PeerRole& role, RtcHandle& slot, uint8_t* track, int codec, const char* label,
                   int kind, const uint32_t* direction, RtcFrameCallback onFrame) {
    // The role is passed as the frame callback's context, and slot receives the new transceiver
    // handle.
    FillTrack(track, codec, label, kind);
    const int status =
        CoreRtc().rtcAddTransceiver(&slot, role.connection, track, direction, onFrame, &role);
    if (status != 0)
        VELANTI_LOG_AS(kBuilder, "Failed to add transceiver with status: %d\n", status);
    return status;
}

// Adds video then audio, each only when the instance has a codec for it and the matching media
// flag is set, using the instance's shared track direction. The first failing add ends the build,
// so a failed video add leaves audio and the data channel unbuilt. Each successful add raises its
// START event carrying the codec. The data channel, labelled "op", is created last.
int BuildPublisher(DeviceInstance* instance, PeerEntry* entry, PeerRole& role) {
    const uint32_t videoCodec = instance->videoCodec;
    const uint32_t audioCodec = instance->audioCodec;
    if (videoCodec != 0 && (instance->mediaFlags & kMediaVideo) != 0) {
        const int status = AddTransceiver(
            role, role.videoTransceiver, role.videoTrack, static_cast<int>(videoCodec), "0",
            RTC_TRACK_KIND_VIDEO, &instance->trackDirection, __Velanti_Device_Transceiver_Callback);
        if (status != 0)
            return status;
        // Raised once the build has let go of the instance lock (see BuildPeerRole).
        RaiseEvent(instance, entry->peerText, DEVICE_EVENT_VIDEO_START, videoCodec, 1);
    }
    if (audioCodec != 0 && (instance->mediaFlags & kMediaAudio) != 0) {
        const int status = AddTransceiver(
            role, role.audioTransceiver, role.audioTrack, static_cast<int>(audioCodec), "1",
            RTC_TRACK_KIND_AUDIO, &instance->trackDirection, __Velanti_Device_Transceiver_Callback);
        if (status != 0)
            return status;
        RaiseEvent(instance, entry->peerText, DEVICE_EVENT_AUDIO_START, audioCodec, 1);
    }
    CoreRtc().rtcCreateDataChannel(&role.dataChannel, role.connection, "op",
                                   __Velanti_DataChannel_Callback, &role);
    return 0;
}

// A media kind whose m-line is present but whose codec is unknown is logged and skipped rather
// than failing the build; a failing add returns its status. The data channel is created,
// unlabelled, only when the offer carries a webrtc-datachannel section, and its status is only
// logged.
int BuildSubscriber(PeerRole& role, std::string_view offer) {
    // Subscriber transceivers always use send-and-receive, whatever instance->trackDirection
    // holds; the core library takes the direction by address.
    static const uint32_t kSendReceive = RTC_DIRECTION_SENDRECV;
    if (offer.find("m=video ") != std::string_view::npos) {
        const int codec = RecognizeVideoCodec(offer);
        if (codec == 0) {
            VELANTI_LOG_AS(kBuilder, "视频编码格式不被支持\n");
        } else if (int status = AddTransceiver(role, role.videoTransceiver, role.videoTrack, codec,
                                               "0", RTC_TRACK_KIND_VIDEO, &kSendReceive,
                                               __Velanti_Caller_Transceiver_Callback)) {
            return status;
        }
    }
    if (offer.find("m=audio ") != std::string_view::npos) {
        const int codec = RecognizeAudioCodec(offer);
        if (codec == 0) {
            VELANTI_LOG_AS(kBuilder, "音频编码格式不被支持\n");
        } else if (int status = AddTransceiver(role, role.audioTransceiver, role.audioTrack, codec,
                                               "1", RTC_TRACK_KIND_AUDIO, &kSendReceive,
                                               __Velanti_Caller_Transceiver_Callback)) {
            return status;
        }
    }
    if (offer.find(" webrtc-datachannel") != std::string_view::npos) {
        const int status = CoreRtc().rtcCreateDataChannel(
            &role.dataChannel, role.connection, nullptr, __Velanti_DataChannel_Callback, &role);
        VELANTI_LOG_AS(kBuilder, "RTC_peerConnectionOnDataChannel: %u\n",
                       static_cast<unsigned>(status));
    }
    return 0;
}

// Null when the role, its entry or the entry's owner is missing; the description callback then
// does nothing.
DeviceInstance* OwnerOf(PeerRole* role) {
    if (role == nullptr || role->entry == nullptr)
        return nullptr;
    return role->entry->owner;
}

} // namespace

// Any index other than PUBLISHER, out-of-range ones included, names SUBSCRIBER.
const char* RoleName(int roleIndex) {
    return roleIndex == PUBLISHER ? "PUBLISHER" : "SUBSCRIBER";
}

// The leading space places each text after the payload number of an rtpmap line, as in
// "a=rtpmap:96 H264/90000".
int RecognizeVideoCodec(std::string_view sdp) {
    static const CodecText kVideo[] = {
        {" H264/90000", VELANTI_CODEC_H264},
        {" H265/90000", VELANTI_CODEC_H265},
        {" VP8/90000", VELANTI_CODEC_VP8},
    };
    return FirstCodec(sdp, "m=video ", kVideo, std::size(kVideo));
}

// Table order makes PCMA win over PCMU and opus when an offer lists several. Opus is matched
// without its channel count, so "opus/48000/2" matches.
int RecognizeAudioCodec(std::string_view sdp) {
    static const CodecText kAudio[] = {
        {" PCMA/8000", VELANTI_CODEC_PCMA},
        {" PCMU/8000", VELANTI_CODEC_PCMU},
        {" opus/48000", VELANTI_CODEC_OPUS},
    };
    return FirstCodec(sdp, "m=audio ", kAudio, std::size(kAudio));
}

// Rewrites the whole config on each call: zeroed, policy value 2, then STUN URLs followed by TURN
// URLs in consecutive entries, at most 21 in all. STUN slots are read up to stunCount and stop at
// the first empty one; TURN slots are all scanned, empty ones skipped, and each TURN entry gets
// the shared user and credential. Example: 2 STUN URLs and TURN slots empty, set, set give entries
// 0–1 STUN and 2–3 TURN.
void BuildPeerConnectionConfig(DeviceInstance* instance) {
    uint8_t* config = instance->peerConfig;
    std::memset(config, 0, VELANTI_RTC_CONFIG_SIZE);
    StoreLe32(config + VELANTI_RTC_CONFIG_POLICY, 2);
    const IceServerSet& ice = instance->iceServers;
    int next = 0;
    auto entryAt = [config](int index) {
        return config + VELANTI_RTC_CONFIG_ENTRIES + index * VELANTI_RTC_CONFIG_ENTRY_SIZE;
    };
    for (int i = 0; i < ice.stunCount && i < IceServerSet::kSlots && next < 21; ++i) {
        if (ice.stunUrls[i][0] == '\0')
            break;
        StoreText(entryAt(next++) + VELANTI_RTC_ENTRY_URL, VELANTI_RTC_ENTRY_URL_SIZE,
                  ice.stunUrls[i]);
    }
    for (int i = 0; i < IceServerSet::kSlots && next < 21; ++i) {
        if (ice.turnUrls[i][0] == '\0')
            continue;
        uint8_t* entry = entryAt(next++);
        StoreText(entry + VELANTI_RTC_ENTRY_URL, VELANTI_RTC_ENTRY_URL_SIZE, ice.turnUrls[i]);
        StoreText(entry + VELANTI_RTC_ENTRY_USER, VELANTI_RTC_ENTRY_USER_SIZE, ice.turnUser);
        StoreText(entry + VELANTI_RTC_ENTRY_CREDENTIAL, VELANTI_RTC_ENTRY_CREDENTIAL_SIZE,
                  ice.turnCredential);
    }
}

// -1 for a null argument or a role index other than PUBLISHER and SUBSCRIBER; an entry already
// closed returns 0 without building anything. The role learns its index and entry only after the
// connection exists. A subscriber built without an offer has a connection but no transceivers or
// data channel.
int Velanti_CreatePeer(DeviceInstance* instance, PeerEntry* entry, int roleIndex,
                       const char* remoteOffer) {
    if (instance == nullptr || entry == nullptr ||
        (roleIndex != PUBLISHER && roleIndex != SUBSCRIBER))
        return -1;
    if (entry->closed)
        return 0;
    // Rebuilt from the current ICE servers for every connection, so changed servers apply from the
    // next build on.
    BuildPeerConnectionConfig(instance);
    PeerRole& role = entry->roles[roleIndex];
    const int status = CoreRtc().rtcCreatePeerConnection(
        &role.connection, instance->peerConfig, __Velanti_ConnectionStateChange_Callback, &role);
    if (status != 0) {
        VELANTI_LOG_AS(kBuilder, "Failed to create peer connection with status: %d\n", status);
        return status;
    }
    role.role = roleIndex;
    role.entry = entry;
    entry->owner = instance;
    if (roleIndex == PUBLISHER)
        return BuildPublisher(instance, entry, role);
    if (remoteOffer == nullptr)
        return 0;
    return BuildSubscriber(role, remoteOffer);
}

// built.keep is taken under the lock while the entry is in the table, so the entry stays allocated
// after the lock is released even if the application disposes of it. Every build sets both media
// flags and a send-and-receive direction on the instance first. The caller sees the outcome only
// through built.connection.
BuiltRole BuildPeerRole(DeviceInstance* instance, const char* peer, int roleIndex,
                        const char* remoteOffer) {
    BuiltRole built;
    RtcHandle connection = nullptr;
    {
        InstanceLock guard(instance);
        PeerEntry* entry = FindPeerEntry(instance, peer);
        // An unknown peer yields an empty BuiltRole: no reference, no role, no connection.
        if (entry == nullptr)
            return built;
        built.keep = PeerEntryRef(entry);
        instance->mediaFlags = kMediaVideo | kMediaAudio;
        instance->trackDirection = RTC_DIRECTION_SENDRECV;
        Velanti_CreatePeer(instance, entry, roleIndex, remoteOffer);
        built.role = &entry->roles[roleIndex];
        connection = built.role->connection;
    }
    // The build's events (VIDEO_START, AUDIO_START) have run now that the lock is free: a peer
    // the application hung up there is closed, and nothing more is done for it. One hung up
    // later from another thread holds a handle the core library no longer knows (its
    // operations then fail).
    if (!built.keep.Get()->closed)
        built.connection = connection;
    return built;
}

// Raises the local SDP as an SDP_OFFER or SDP_ANSWER event for the target peer, then sends it on
// the link as an offer or answer record addressed to that target. The record is built before the
// event, so a failed allocation returns -3 and the application sees nothing. A null or empty SDP,
// or a role with no owning instance, is ignored with 0.
int __Velanti_LocalDescription_Callback(void* context, int kind, char* sdp) {
    auto* role = static_cast<PeerRole*>(context);
    DeviceInstance* instance = OwnerOf(role);
    if (instance == nullptr || sdp == nullptr)
        return 0;
    const size_t n = std::strlen(sdp);
    if (n == 0)
        return 0;
    PeerEntry* entry = role->entry;
    const PeerEntryRef keep(entry); // the application may hang up this peer from the event
    const bool offer = kind == RTC_DESCRIPTION_OFFER;
    // Offers go to offerTarget and answers to answerTarget; any kind other than
    // RTC_DESCRIPTION_OFFER counts as an answer.
    const PeerUuid& target = offer ? entry->offerTarget : entry->answerTarget;
    try {
        const std::vector<uint8_t> record =
            BuildDescription(offer ? SIG_OFFER : SIG_ANSWER, target, std::string_view(sdp, n));
        char text[kPeerUuidTextLength + 1];
        FormatPeerUuid(target, text);
        CallbackData(instance, text, offer ? DEVICE_EVENT_SDP_OFFER : DEVICE_EVENT_SDP_ANSWER, 0, 0,
                     sdp, static_cast<int>(n), 0, 0);
        // A peer hung up from the event gets no description.
        if (instance->link != nullptr && !entry->closed)
            SendRecord(instance, record, instance->maskFrames);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    return 0;
}

// CONNECTED sets connected to 1, clears reportedGone, marks the entry active and raises
// PEER_CONNECTED, telling whether either end of the chosen path is a relay. Every other state
// clears connected. FAILED, DISCONNECTED and CLOSED also set reportedGone and idle the entry;
// FAILED raises PEER_FAILED, the other two VIDEO_STOP, AUDIO_STOP, then PEER_DISCONNECTED or
// PEER_CLOSED.
int __Velanti_ConnectionStateChange_Callback(void* context, int state) {
    auto* role = static_cast<PeerRole*>(context);
    if (role == nullptr || role->entry == nullptr)
        return 0;
    PeerEntry* entry = role->entry;
    // The application may hang up this peer from any of the events below; the rest of the run
    // still reads the entry.
    const PeerEntryRef keep(entry);
    const char* name = RoleName(role->role);
    VELANTI_LOG_AS(kStateCallback, "%s: Connection state changed to: %d\n", name, state);
    // Events are raised only while the entry's instance still has a callback.
    auto raise = [entry](int event, uint32_t info = 0) {
        DeviceInstance* owner = entry->owner;
        if (owner != nullptr && owner->callback != nullptr)
            RaiseEvent(owner, entry->peerText, event, info);
    };
    if (state == RTC_STATE_CONNECTED) {
        VELANTI_LOG_AS(kStateCallback, "%s: RTC_PEER_CONNECTION_STATE_CONNECTED\n", name);
        // Zeroed so the candidate types read below are defined when there is no connection to
        // query.
        uint8_t path[VELANTI_RTC_PATH_SIZE] = {};
        if (role->connection != nullptr)
            CoreRtc().rtcGetPathInfo(role->connection, path);
        const bool relayed = LoadLe32(path + VELANTI_RTC_PATH_LOCAL_TYPE) == RTC_CANDIDATE_RELAY ||
                             LoadLe32(path + VELANTI_RTC_PATH_REMOTE_TYPE) == RTC_CANDIDATE_RELAY;
        role->connected = 1;
        role->reportedGone = false;
        entry->state = kPeerStateActive;
        raise(DEVICE_EVENT_PEER_CONNECTED, relayed ? VELANTI_PATH_RELAYED : VELANTI_PATH_DIRECT);
        return 0;
    }
    role->connected = 0;
    if (state == RTC_STATE_FAILED || state == RTC_STATE_DISCONNECTED || state == RTC_STATE_CLOSED)
        role->reportedGone = true;
    switch (state) {
    case RTC_STATE_FAILED:
        entry->state = kPeerStateIdle;
        VELANTI_LOG_AS(kStateCallback, "%s: RTC_PEER_CONNECTION_STATE_FAILED\n", name);
        raise(DEVICE_EVENT_PEER_FAILED);
        break;
    case RTC_STATE_DISCONNECTED:
    case RTC_STATE_CLOSED:
        entry->state = kPeerStateIdle;
        if (state == RTC_STATE_CLOSED)
            entry->hungUp = true;
        raise(DEVICE_EVENT_VIDEO_STOP);
        raise(DEVICE_EVENT_AUDIO_STOP);
        raise(state == RTC_STATE_DISCONNECTED ? DEVICE_EVENT_PEER_DISCONNECTED
                                              : DEVICE_EVENT_PEER_CLOSED);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace velanti
