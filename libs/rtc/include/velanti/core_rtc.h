/*
 * core_rtc.h — the operation table of the core RTC library (libVelanti.so).
 *
 * The library exports exactly one function, VelantiRtc_GetOperationTable(), which returns a
 * table of operations. Each operation sits at a fixed ordinal: the table is an array of
 * pointer-sized slots and slot N holds operation N (slots 0, 1 and 15 are reserved and null).
 * The device SDK binds this table once, at initialisation.
 *
 * Conventions
 *  - Every operation returns a 32-bit status, 0 = success (operations whose result callers
 *    ignore still return one).
 *  - Handles are opaque pointer-sized values. "out handle" is the address where a new handle
 *    is stored; "handle*" is the address of a stored handle, which a free operation clears.
 *  - Every callback receives back the `custom` pointer given together with it and returns an
 *    int (callers return 0). Callbacks run on threads of the library, never on the caller's.
 *  - Free operations guarantee that no callback for the freed object runs once they return,
 *    also when called from inside one of that object's own callbacks.
 *  - Records passed by pointer are byte layouts (little-endian), described by the
 *    VELANTI_RTC_* offsets below. They are read during the call only.
 *
 * Environment
 *  - VELANTI_RTC_LOCAL_ADDRESSES: comma-separated local IP addresses ICE may gather from
 *    (for example "127.0.0.1"). Unset: every usable interface.
 *  - VELANTI_RTC_INBOUND_TIMEOUT_MS: how long a connected peer may send nothing (once media has
 *    flowed) before state 4 is reported; read when a connection is created. Default 10000.
 *  - VELANTI_RTC_ICE_POLICY=relay: every connection uses relayed candidates only, whatever its
 *    configuration's policy code says; read when a connection is created.
 *  - VELANTI_RTC_ICE_PACING_MS: the floor of the pace of ICE connectivity checks (Ta, RFC 8445
 *    section 14), in milliseconds, 5..500; read when a connection is created. Default 5, the
 *    shortest the standard allows. The first transmission of a gathering or keepalive request
 *    waits max(100, 10 x Ta) ms for its answer; a connectivity check waits max(500, Ta x pairs)
 *    ms (libnice's own rule), and checks are retransmitted for at least 7.5 s. A deployment on
 *    slow or congested links raises the floor (50 gives the standard's default pace and 500 ms
 *    timeouts). Only the timing of the checks changes, not what they carry.
 *  - VELANTI_RTC_READY_PIPELINES: how many connection engines (a pipeline with its webrtcbin,
 *    playing, not yet gathering) are kept ready, 0..8; read at rtcInitialize. Default 1; 0 makes
 *    none ahead. Each costs ~70 KiB, 4 descriptors and 2 threads while it waits; a connection
 *    takes one and the library thread makes its replacement. rtcShutdown releases them all.
 */
#ifndef VELANTI_CORE_RTC_H
#define VELANTI_CORE_RTC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELANTI_RTC_BUILDING)
#define VELANTI_RTC_EXPORT __attribute__((visibility("default")))
#else
#define VELANTI_RTC_EXPORT
#endif

typedef void* RtcHandle;

/*
 * Connection states reported through RtcStateCallback.
 *  - RTC_STATE_CLOSED: the peer hung up. A free says goodbye by closing the connection's open
 *    data channels; the far end sees every channel closed by the peer within milliseconds and
 *    reports CLOSED once. Nothing is reported after it, and frames written to the connection
 *    afterwards are dropped.
 *  - RTC_STATE_DISCONNECTED: the peer vanished without a word (nothing inbound for
 *    VELANTI_RTC_INBOUND_TIMEOUT_MS), or went without a data channel to close; reported
 *    CONNECTED again if its traffic comes back.
 */
enum {
    RTC_STATE_NEW = 0,
    RTC_STATE_CONNECTING = 2,
    RTC_STATE_CONNECTED = 3,
    RTC_STATE_DISCONNECTED = 4,
    RTC_STATE_FAILED = 5,
    RTC_STATE_CLOSED = 6
};

/*
 * Frame callback kinds, and TrackDescription kinds (note: they differ).
 * RTC_FRAME_KEY_REQUEST: the video stream sent on this transceiver needs a key frame; the
 * application should make its encoder produce one (the frame record is all zero, codec is the
 * transceiver's). It comes once "connected" (state 3) has been reported, whenever the receiver
 * reports lost pictures (RTCP PLI or FIR), and when video frames are dropped because sending
 * waits for a key frame; at most one every 500 ms per transceiver (one asked for within that
 * time is delivered when it ends), on the library's thread. Frame callbacks must ignore kinds
 * they do not know.
 */
enum {
    RTC_FRAME_VIDEO = 1,
    RTC_FRAME_AUDIO = 2,
    RTC_FRAME_KEY_REQUEST = 3,
    RTC_FRAME_TARGET_BITRATE = 4
};
/*
 * RTC_FRAME_TARGET_BITRATE: the rate the video sent on this transceiver should use now, in bits
 * per second (uint32 at VELANTI_RTC_FRAME_TARGET_BPS; size 0, data NULL, every other byte zero).
 * It is the connection's bandwidth estimate (from transport-wide congestion control feedback and
 * the loss it reports) less what audio sent over the last second, at least 50000. Reported once
 * the receiver's rate has been measured (about a second after media starts flowing), then only
 * when it moved by 8 % or more from the last one reported, at most one every 250 ms; on the
 * library thread. A peer that did not negotiate transport-wide feedback never causes one.
 */
#define VELANTI_RTC_FRAME_TARGET_BPS 16
enum { RTC_TRACK_KIND_AUDIO = 1, RTC_TRACK_KIND_VIDEO = 2 };

/* Data callback kinds. */
enum { RTC_DATA_USABLE = 1, RTC_DATA_MESSAGE = 2 };

/* Description callback kinds. */
enum { RTC_DESCRIPTION_OFFER = 1, RTC_DESCRIPTION_ANSWER = 2 };

/* Transceiver direction: the only value used is send-and-receive. */
enum { RTC_DIRECTION_SENDRECV = 1 };

/* Codec numbers (shared with the device SDK). */
enum {
    RTC_CODEC_H264 = 1,
    RTC_CODEC_OPUS = 2,
    RTC_CODEC_VP8 = 3,
    RTC_CODEC_PCMU = 4,
    RTC_CODEC_PCMA = 5,
    RTC_CODEC_H265 = 7
};

/*
 * PeerConnectionConfig (13488 bytes): policy code (int32 at 0: 2 = every candidate type, what
 * the SDK always passes; 1 = relayed candidates only; other values are refused), then 21 ICE server
 * entries of 642 bytes from offset 4: URL (128 bytes), user name (257), credential (257), each
 * NUL-terminated. Unused entries are all zero. Two zero bytes end the record.
 * URLs: "stun:host:port", "turn:host:port[?transport=udp|tcp]", "turns:host:port".
 */
#define VELANTI_RTC_CONFIG_SIZE 13488
#define VELANTI_RTC_CONFIG_POLICY 0
#define VELANTI_RTC_CONFIG_ENTRIES 4
#define VELANTI_RTC_CONFIG_ENTRY_COUNT 21
#define VELANTI_RTC_CONFIG_ENTRY_SIZE 642
#define VELANTI_RTC_ENTRY_URL 0
#define VELANTI_RTC_ENTRY_URL_SIZE 128
#define VELANTI_RTC_ENTRY_USER 128
#define VELANTI_RTC_ENTRY_USER_SIZE 257
#define VELANTI_RTC_ENTRY_CREDENTIAL 385
#define VELANTI_RTC_ENTRY_CREDENTIAL_SIZE 257

/*
 * TrackDescription (520 bytes): codec number (uint32 at 0), track label (256 bytes at 4),
 * stream label (256 bytes at 260), kind (uint32 at 516: 2 video, 1 audio).
 */
#define VELANTI_RTC_TRACK_SIZE 520
#define VELANTI_RTC_TRACK_CODEC 0
#define VELANTI_RTC_TRACK_LABEL 4
#define VELANTI_RTC_TRACK_STREAM_LABEL 260
#define VELANTI_RTC_TRACK_LABEL_SIZE 256
#define VELANTI_RTC_TRACK_KIND 516

/*
 * MediaFrame (64 bytes), in both directions: flags (uint32 at 8, 1 = key frame), presentation
 * time (int64 at 24, units of 100 ns), size (uint32 at 40), data pointer (at 48). Every other
 * byte is zero. On receive, data is valid during the callback only.
 */
#define VELANTI_RTC_FRAME_SIZE 64
#define VELANTI_RTC_FRAME_FLAGS 8
#define VELANTI_RTC_FRAME_PTS 24
#define VELANTI_RTC_FRAME_DATA_SIZE 40
#define VELANTI_RTC_FRAME_DATA 48
#define VELANTI_RTC_FRAME_FLAG_KEY 1u

/*
 * Path record (328 bytes, zeroed by the caller): uint32 local candidate type at 184 and remote
 * candidate type at 188: 0 unknown, 1 host, 2 server reflexive / peer reflexive, 3 relay.
 */
#define VELANTI_RTC_PATH_SIZE 328
#define VELANTI_RTC_PATH_LOCAL_TYPE 184
#define VELANTI_RTC_PATH_REMOTE_TYPE 188
enum {
    RTC_CANDIDATE_UNKNOWN = 0,
    RTC_CANDIDATE_HOST = 1,
    RTC_CANDIDATE_REFLEXIVE = 2,
    RTC_CANDIDATE_RELAY = 3
};

/*
 * Rate statistics record (32 bytes, uint32 fields), filled by rtcGetStats: round-trip time in
 * microseconds at 0 (0 = not measured yet), loss fraction of the packets this side sent, in parts
 * per million, at 4 (VELANTI_RTC_STATS_UNKNOWN = not known yet), interarrival jitter of what this
 * side receives in microseconds at 8, send and receive bitrates over the last second in bits per
 * second at 12 and 16, the video target (as RTC_FRAME_TARGET_BITRATE, 0 = no estimate yet) at 20.
 * Bytes 24..31 are zero. Statistics are refreshed once a second after "connected"; the loss
 * comes from transport-wide feedback when the peer sends it, otherwise from its receiver reports.
 * The round-trip time comes from the peer's receiver reports; while they carry none, it is the
 * shortest time from sending a packet to receiving transport-wide feedback on it over the last
 * 3 s (an upper bound: it includes the receiver's wait before it reports).
 */
#define VELANTI_RTC_STATS_SIZE 32
#define VELANTI_RTC_STATS_RTT_US 0
#define VELANTI_RTC_STATS_LOSS_PPM 4
#define VELANTI_RTC_STATS_JITTER_US 8
#define VELANTI_RTC_STATS_SEND_BPS 12
#define VELANTI_RTC_STATS_RECEIVE_BPS 16
#define VELANTI_RTC_STATS_TARGET_BPS 20
#define VELANTI_RTC_STATS_UNKNOWN 0xFFFFFFFFu

typedef int (*RtcStateCallback)(void* custom, int state);
typedef int (*RtcFrameCallback)(void* custom, int kind, int codec, void* mediaFrame);
typedef int (*RtcDataCallback)(void* custom, int kind, int flag, char* data, int size);
typedef int (*RtcDescriptionCallback)(void* custom, int kind, char* sdp);

/* The operation table; member N is ordinal N. */
typedef struct CoreRtcTable {
    void* reserved0;
    void* reserved1;
    /* 2: start the library. 0 = ready. */
    int (*rtcInitialize)(void);
    /* 3: stop the library; every object must have been freed before. */
    int (*rtcShutdown)(void);
    /* 4: new connection from a PeerConnectionConfig; state reports go to onState. */
    int (*rtcCreatePeerConnection)(RtcHandle* out, const void* config, RtcStateCallback onState,
                                   void* custom);
    /* 5: close and free a connection (and what remains of its transceivers and channels). A
       connected connection first closes its open data channels, which the peer reports as
       RTC_STATE_CLOSED, and waits at most 250 ms for the peer to confirm. Everything the
       connection used (sockets, threads, memory) is released. */
    int (*rtcFreePeerConnection)(RtcHandle* connection);
    /* 6: add a send-and-receive transceiver described by a TrackDescription. */
    int (*rtcAddTransceiver)(RtcHandle* out, RtcHandle connection, const void* track,
                             const uint32_t* direction, RtcFrameCallback onFrame, void* custom);
    /* 7: send one encoded frame (MediaFrame); the data is copied before the call returns. A
       video frame that is not of the transceiver's codec (an H.264/H.265 Annex-B access unit
       with that codec's NAL headers, a VP8 frame), and a frame above 8 MiB (video) or 256 KiB
       (audio), is refused with a non-zero status and a rate-limited line on standard error.
       Received frames are held to the same rules before they reach the frame callback. A frame
       that passes but that the payloader still cannot take costs that frame: sending resumes
       with the next key frame, which is asked for (RTC_FRAME_KEY_REQUEST). */
    int (*rtcWriteFrame)(RtcHandle transceiver, const void* mediaFrame);
    /* 8: free a transceiver. */
    int (*rtcFreeTransceiver)(RtcHandle* transceiver);
    /* 9: create a labelled data channel, or with a NULL label adopt the remote's channel. */
    int (*rtcCreateDataChannel)(RtcHandle* out, RtcHandle connection, const char* label,
                                RtcDataCallback onData, void* custom);
    /* 10: send a message; flag 0 = text, non-zero = binary. */
    int (*rtcDataChannelSend)(RtcHandle channel, uint32_t flag, const void* data, int size);
    /* 11: free a data channel. */
    int (*rtcFreeDataChannel)(RtcHandle* channel);
    /* 12: make an offer; onDescription(kind 1, sdp) once gathering is complete. */
    int (*rtcCreateOffer)(RtcHandle connection, RtcDescriptionCallback onDescription, void* custom);
    /* 13: apply a remote offer and make an answer; onDescription(kind 2, sdp). */
    int (*rtcAcceptOffer)(RtcHandle connection, const char* offer,
                          RtcDescriptionCallback onDescription, void* custom);
    /* 14: apply a remote answer. 0 = applied. */
    int (*rtcSetRemoteAnswer)(RtcHandle connection, const char* answer);
    void* reserved15;
    /* 16: fill the path record of the selected candidate pair. */
    int (*rtcGetPathInfo)(RtcHandle connection, void* pathRecord);
    /* 17: Base64 (RFC 4648) of input into out (zero-terminated); *outLength = text length. */
    int (*rtcBase64Encode)(char* out, size_t outCapacity, int64_t* outLength, const void* input,
                           size_t inputLength);
    /* 18: SHA-1 (FIPS 180-4) digest of input into out[20]. */
    int (*rtcSha1)(const void* input, int64_t length, uint8_t* out);
    /* 19: fill a rate statistics record (VELANTI_RTC_STATS_SIZE bytes) of a connection. */
    int (*rtcGetStats)(RtcHandle connection, void* statsRecord);
} CoreRtcTable;

#define VELANTI_RTC_ORDINAL_COUNT 20

/* The library's single export. The table is static and lives as long as the process. */
VELANTI_RTC_EXPORT const CoreRtcTable* VelantiRtc_GetOperationTable(void);

#ifdef __cplusplus
}
#endif

#endif
