/** @file
 * The operation table of the core RTC library (libVelanti.so): peer connections over
 * GStreamer's webrtcbin, their media transceivers and data channels, offer/answer, path and rate
 * statistics.
 *
 * The library exports exactly one function, VelantiRtc_GetOperationTable(), which returns a
 * table of operations. Each operation sits at a fixed ordinal: the table is an array of
 * pointer-sized slots and slot N holds operation N (slots 0, 1 and 15 are reserved and null).
 * The device SDK binds this table once, at initialisation.
 *
 * @par Conventions
 *  - Every operation returns a 32-bit status, 0 = success (operations whose result callers
 *    ignore still return one). The codes are listed under "Status codes".
 *  - Handles are opaque pointer-sized values. "out handle" is the address where a new handle
 *    is stored; "handle*" is the address of a stored handle, which a free operation clears.
 *    A handle that was freed, or is of another kind, is refused with -1, never dereferenced.
 *  - Every callback receives back the `custom` pointer given together with it and returns an
 *    int (callers return 0; the library ignores it). Callbacks run on threads of the library,
 *    never on the caller's.
 *  - Free operations guarantee that no callback for the freed object runs once they return,
 *    also when called from inside one of that object's own callbacks.
 *  - Records passed by pointer are byte layouts (little-endian), described by the
 *    VELANTI_RTC_* offsets below. They are read during the call only.
 *
 * @par Status codes
 *  -  0: success.
 *  - -1: a missing pointer or handle, a freed handle or one of another kind, a value out of
 *    range.
 *  - -2: rtcInitialize has not run (or rtcShutdown has).
 *  - -3: a malformed PeerConnectionConfig, TrackDescription or MediaFrame, or a frame refused
 *    by rtcWriteFrame.
 *  - -4: an SDP text that cannot be parsed, or that the engine refuses.
 *  - -5: not possible now: the data channel is not open, no candidate pair is selected yet, the
 *    connection is being freed.
 *  - -6: GStreamer refused: a missing element, a failed link or request.
 *  - -7: the engine did not answer in time (applying a remote description waits at most 5 s).
 *  - -8: a codec, direction or option the library does not offer.
 *  - -9: an unexpected failure inside the library (an exception, no memory).
 *
 * @par Threads
 *  The library runs one thread of its own (the library thread) plus the threads of each
 *  connection's pipeline: webrtcbin's thread (connection states, descriptions, data-channel
 *  openings and closings) and the streaming threads that deliver received frames. Each callback's
 *  documentation names its thread. Operations may be called from any thread, also from
 *  callbacks; freeing a connection from a callback (or the library thread) moves the
 *  engine's teardown to the library thread, so it never waits for itself.
 *
 * @par Environment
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
#define VELANTI_RTC_EXPORT /**< marks the library's one export (visible while it is built) */
#endif

/** An opaque connection, transceiver or data-channel handle, made and freed by the table. */
typedef void* RtcHandle;

/**
 * Connection states reported through RtcStateCallback. Each state is reported once when it is
 * entered (never the same state twice in a row).
 */
enum {
    RTC_STATE_NEW = 0,        /**< made, not negotiated yet; never reported */
    RTC_STATE_CONNECTING = 2, /**< ICE and DTLS are establishing the path */
    /** The path is up and media can flow: video transceivers ask for a key frame right after
        this report (RTC_FRAME_KEY_REQUEST). */
    RTC_STATE_CONNECTED = 3,
    /** The peer vanished without a word (nothing inbound for VELANTI_RTC_INBOUND_TIMEOUT_MS
        once media has flowed), or the engine lost the path; reported CONNECTED again if its
        traffic comes back. */
    RTC_STATE_DISCONNECTED = 4,
    RTC_STATE_FAILED = 5, /**< ICE or DTLS failed: no path to the peer */
    /** The peer hung up. A free says goodbye by closing the connection's open data channels;
        the far end sees every channel closed by the peer within milliseconds and reports
        CLOSED once. Nothing is reported after it, and frames written to the connection
        afterwards are dropped. */
    RTC_STATE_CLOSED = 6
};

/**
 * Frame callback kinds (the `kind` of RtcFrameCallback). They differ from the TrackDescription
 * kinds. Frame callbacks must ignore kinds they do not know.
 */
enum {
    /** A received video frame: one access unit (H.264/H.265 Annex B) or VP8 frame; on a
        streaming thread of the connection. */
    RTC_FRAME_VIDEO = 1,
    RTC_FRAME_AUDIO = 2, /**< a received audio frame (encoded); on a streaming thread */
    /** The video stream sent on this transceiver needs a key frame; the application should make
        its encoder produce one (the frame record is all zero, codec is the transceiver's). It
        comes once "connected" (state 3) has been reported, whenever the receiver reports lost
        pictures (RTCP PLI or FIR), and when video frames are dropped because sending waits for
        a key frame; at most one every 500 ms per transceiver (one asked for within that time
        is delivered when it ends), on the library thread. */
    RTC_FRAME_KEY_REQUEST = 3,
    /** The rate the video sent on this transceiver should use now, in bits per second (uint32
        at VELANTI_RTC_FRAME_TARGET_BPS; size 0, data NULL, every other byte zero). It is the
        connection's bandwidth estimate (from transport-wide congestion control feedback and the
        loss it reports) less what audio sent over the last second, at least 50000. Reported
        once the receiver's rate has been measured (about a second after media starts flowing),
        then only when it moved by 8 % or more from the last one reported, at most one every
        250 ms; on the library thread. A peer that did not negotiate transport-wide feedback
        never causes one. */
    RTC_FRAME_TARGET_BITRATE = 4
};
/** Offset in the MediaFrame record of the uint32 rate of an RTC_FRAME_TARGET_BITRATE call. */
#define VELANTI_RTC_FRAME_TARGET_BPS 16
/** TrackDescription kinds (uint32 at VELANTI_RTC_TRACK_KIND); they must match the codec. */
enum {
    RTC_TRACK_KIND_AUDIO = 1, /**< an audio track (Opus, PCMU, PCMA) */
    RTC_TRACK_KIND_VIDEO = 2  /**< a video track (H.264, H.265, VP8) */
};

/** Data callback kinds (the `kind` of RtcDataCallback). */
enum {
    /** The channel is open: messages can be sent from now on (flag 0, size 0). Reported once. */
    RTC_DATA_USABLE = 1,
    /** A message arrived: flag 0 = text, 1 = binary; data/size = its bytes (a text is not
        zero-terminated). */
    RTC_DATA_MESSAGE = 2
};

/** Description callback kinds (the `kind` of RtcDescriptionCallback). */
enum {
    RTC_DESCRIPTION_OFFER = 1, /**< the local offer made by rtcCreateOffer */
    RTC_DESCRIPTION_ANSWER = 2 /**< the local answer made by rtcAcceptOffer */
};

/** Transceiver direction: the only value accepted is send-and-receive. */
enum { RTC_DIRECTION_SENDRECV = 1 /**< send and receive on one transceiver */ };

/** Codec numbers (shared with the device SDK's VELANTI_CODEC_*). */
enum {
    RTC_CODEC_H264 = 1, /**< H.264, Annex B access units, constrained baseline offered */
    RTC_CODEC_OPUS = 2, /**< Opus, 48000 Hz */
    RTC_CODEC_VP8 = 3,  /**< VP8 */
    RTC_CODEC_PCMU = 4, /**< G.711 µ-law, 8000 Hz mono */
    RTC_CODEC_PCMA = 5, /**< G.711 A-law, 8000 Hz mono */
    RTC_CODEC_H265 = 7  /**< H.265, Annex B access units */
};

/**
 * @name PeerConnectionConfig record
 * PeerConnectionConfig (13488 bytes): policy code (int32 at 0: 2 = every candidate type, what
 * the SDK always passes; 1 = relayed candidates only; other values are refused with -3), then 21
 * ICE server entries of 642 bytes from offset 4: URL (128 bytes), user name (257), credential
 * (257), each NUL-terminated (a field without its terminator is refused with -3). Unused entries
 * are all zero and may sit between used ones. Two zero bytes end the record.
 * URLs: "stun:host:port", "turn:host:port[?transport=udp|tcp]", "turns:host:port"; another
 * scheme is refused with -3. Only the first STUN entry is used; every TURN entry is, each with
 * its own user name and credential.
 * @{
 */
#define VELANTI_RTC_CONFIG_SIZE 13488     /**< size of the whole record */
#define VELANTI_RTC_CONFIG_POLICY 0       /**< int32 policy code: 2 every candidate, 1 relay only */
#define VELANTI_RTC_CONFIG_ENTRIES 4      /**< offset of the first ICE server entry */
#define VELANTI_RTC_CONFIG_ENTRY_COUNT 21 /**< number of ICE server entries */
#define VELANTI_RTC_CONFIG_ENTRY_SIZE 642 /**< size of one entry */
#define VELANTI_RTC_ENTRY_URL 0           /**< entry offset of the URL text */
#define VELANTI_RTC_ENTRY_URL_SIZE 128    /**< URL field size, terminator included */
#define VELANTI_RTC_ENTRY_USER 128        /**< entry offset of the TURN user name text */
#define VELANTI_RTC_ENTRY_USER_SIZE 257   /**< user name field size, terminator included */
#define VELANTI_RTC_ENTRY_CREDENTIAL 385  /**< entry offset of the TURN credential text */
#define VELANTI_RTC_ENTRY_CREDENTIAL_SIZE 257 /**< credential field size, terminator included */
/** @} */

/**
 * @name TrackDescription record
 * TrackDescription (520 bytes): codec number (uint32 at 0), track label (256 bytes at 4),
 * stream label (256 bytes at 260), kind (uint32 at 516: 2 video, 1 audio). An unknown codec is
 * refused with -8, a kind that does not match the codec with -3.
 * @{
 */
#define VELANTI_RTC_TRACK_SIZE 520         /**< size of the whole record */
#define VELANTI_RTC_TRACK_CODEC 0          /**< uint32 codec number, RTC_CODEC_* */
#define VELANTI_RTC_TRACK_LABEL 4          /**< track label text */
#define VELANTI_RTC_TRACK_STREAM_LABEL 260 /**< stream label text */
#define VELANTI_RTC_TRACK_LABEL_SIZE 256   /**< size of each label field */
#define VELANTI_RTC_TRACK_KIND 516         /**< uint32 RTC_TRACK_KIND_* */
/** @} */

/**
 * @name MediaFrame record
 * MediaFrame (64 bytes), in both directions: flags (uint32 at 8, 1 = key frame), presentation
 * time (int64 at 24, units of 100 ns), size (uint32 at 40), data pointer (at 48). Every other
 * byte is zero. On send, a negative time leaves the buffer without one; the times are taken
 * relative to the first frame's. On receive, the time is the receiver's running time of the
 * stream (RTP does not carry the sender's), and the record and its data are valid during the
 * callback only.
 * @{
 */
#define VELANTI_RTC_FRAME_SIZE 64      /**< size of the whole record */
#define VELANTI_RTC_FRAME_FLAGS 8      /**< uint32 flags, VELANTI_RTC_FRAME_FLAG_KEY */
#define VELANTI_RTC_FRAME_PTS 24       /**< int64 presentation time, units of 100 ns */
#define VELANTI_RTC_FRAME_DATA_SIZE 40 /**< uint32 size of the data in bytes */
#define VELANTI_RTC_FRAME_DATA 48      /**< pointer to the data */
#define VELANTI_RTC_FRAME_FLAG_KEY 1u  /**< flag of a key frame (video) */
/** @} */

/**
 * @name Path record
 * Path record (328 bytes, zeroed by the caller): uint32 local candidate type at 184 and remote
 * candidate type at 188: 0 unknown, 1 host, 2 server reflexive / peer reflexive, 3 relay.
 * @{
 */
#define VELANTI_RTC_PATH_SIZE 328        /**< size of the whole record */
#define VELANTI_RTC_PATH_LOCAL_TYPE 184  /**< uint32 RTC_CANDIDATE_* of the local candidate */
#define VELANTI_RTC_PATH_REMOTE_TYPE 188 /**< uint32 RTC_CANDIDATE_* of the remote candidate */
/** @} */
/** Candidate types of the path record. */
enum {
    RTC_CANDIDATE_UNKNOWN = 0,   /**< not known */
    RTC_CANDIDATE_HOST = 1,      /**< a local interface address: a direct path */
    RTC_CANDIDATE_REFLEXIVE = 2, /**< server or peer reflexive: a direct path through NAT */
    RTC_CANDIDATE_RELAY = 3      /**< a TURN relay */
};

/**
 * @name Rate statistics record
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
 * @{
 */
#define VELANTI_RTC_STATS_SIZE 32             /**< size of the whole record */
#define VELANTI_RTC_STATS_RTT_US 0            /**< uint32 round-trip time, microseconds */
#define VELANTI_RTC_STATS_LOSS_PPM 4          /**< uint32 loss of what this side sent, ppm */
#define VELANTI_RTC_STATS_JITTER_US 8         /**< uint32 jitter of what arrives, microseconds */
#define VELANTI_RTC_STATS_SEND_BPS 12         /**< uint32 bits per second sent */
#define VELANTI_RTC_STATS_RECEIVE_BPS 16      /**< uint32 bits per second received */
#define VELANTI_RTC_STATS_TARGET_BPS 20       /**< uint32 video target, bits per second */
#define VELANTI_RTC_STATS_UNKNOWN 0xFFFFFFFFu /**< the loss field's "not known yet" */
/** @} */

/**
 * Connection state callback, given to rtcCreatePeerConnection. Runs on webrtcbin's thread or
 * the library thread, one call at a time per connection.
 * @param custom the pointer given with the callback
 * @param state the state entered, RTC_STATE_*
 * @return ignored (return 0)
 */
typedef int (*RtcStateCallback)(void* custom, int state);
/**
 * Frame callback of a transceiver, given to rtcAddTransceiver: received frames, key-frame
 * requests and target bitrates. Received frames come on the connection's streaming thread,
 * requests and bitrates on the library thread.
 * @param custom the pointer given with the callback
 * @param kind RTC_FRAME_*; ignore kinds you do not know
 * @param codec the transceiver's codec, RTC_CODEC_*
 * @param mediaFrame a MediaFrame record (VELANTI_RTC_FRAME_*), valid during the call only
 * @return ignored (return 0)
 */
typedef int (*RtcFrameCallback)(void* custom, int kind, int codec, void* mediaFrame);
/**
 * Data channel callback, given to rtcCreateDataChannel. Runs on the library thread, one event
 * at a time per channel and in the order they arose; events that arrive before the callback is
 * attached wait for it.
 * @param custom the pointer given with the callback
 * @param kind RTC_DATA_USABLE or RTC_DATA_MESSAGE
 * @param flag for a message: 0 text, 1 binary; 0 otherwise
 * @param data the message bytes (not zero-terminated), valid during the call only
 * @param size their count
 * @return ignored (return 0)
 */
typedef int (*RtcDataCallback)(void* custom, int kind, int flag, char* data, int size);
/**
 * Description callback, given to rtcCreateOffer and rtcAcceptOffer. Called once per request,
 * with the local description and every candidate gathered: when gathering completes, or 800 ms
 * after the description was made, whichever comes first (no trickle ICE). Runs on webrtcbin's
 * thread or the library thread.
 * @param custom the pointer given with the callback
 * @param kind RTC_DESCRIPTION_OFFER or RTC_DESCRIPTION_ANSWER
 * @param sdp the SDP text, zero-terminated, valid during the call only
 * @return ignored (return 0)
 */
typedef int (*RtcDescriptionCallback)(void* custom, int kind, char* sdp);

/**
 * The operation table; member N is ordinal N. Every operation may be called from any thread,
 * also from inside a callback, unless its own text says otherwise.
 */
typedef struct CoreRtcTable {
    void* reserved0; /**< 0: reserved, null */
    void* reserved1; /**< 1: reserved, null */
    /**
     * 2: starts the library: GStreamer (once per process), the library thread and the ready
     * engines (VELANTI_RTC_READY_PIPELINES). Calling it again while started is a no-op; after
     * rtcShutdown it starts again.
     * @return 0 when ready; -6 when GStreamer cannot start or an element a connection needs
     * (webrtcbin, the DTLS, SRTP, SCTP and RTP elements) is missing.
     */
    int (*rtcInitialize)(void);
    /**
     * 3: stops the library thread and releases the ready engines. Every connection must have
     * been freed before. Never call it from a callback. A no-op when not started.
     * @return 0
     */
    int (*rtcShutdown)(void);
    /**
     * 4: makes a connection from a PeerConnectionConfig. Its engine is taken from the ready
     * ones when one waits (else built now); the environment settings are read now.
     * @param out (OUT) the new connection; NULL on failure
     * @param config a PeerConnectionConfig record (VELANTI_RTC_CONFIG_*), read during the call
     * @param onState receives the connection's states; may be NULL
     * @param custom handed back to onState, never dereferenced
     * @return 0; -1 for a NULL out or config; -2 when not initialised; -3 for a malformed
     * record or a TURN server the engine refuses; -6 when no engine could be built.
     */
    int (*rtcCreatePeerConnection)(RtcHandle* out, const void* config, RtcStateCallback onState,
                                   void* custom);
    /**
     * 5: closes and frees a connection and what remains of its transceivers and channels (their
     * handles become invalid too). No callback of any of them runs once it returns. A connected
     * connection first closes its open data channels, which the peer reports as
     * RTC_STATE_CLOSED, and waits at most 250 ms for the peer to confirm. Everything the
     * connection used (sockets, threads, memory) is released: on the calling thread, or, when
     * called from a callback or the library thread, afterwards on the library thread (the call
     * then returns at once).
     * @param connection the address of the handle; set to NULL
     * @return 0; -1 when connection or *connection is NULL or not a live connection.
     */
    int (*rtcFreePeerConnection)(RtcHandle* connection);
    /**
     * 6: adds a send-and-receive transceiver described by a TrackDescription, before the offer
     * or answer is made. The received stream of that codec, key-frame requests and target
     * bitrates go to onFrame.
     * @param out (OUT) the new transceiver; NULL on failure
     * @param connection the connection
     * @param track a TrackDescription record (VELANTI_RTC_TRACK_*), read during the call
     * @param direction RTC_DIRECTION_SENDRECV, or NULL for the same
     * @param onFrame receives frames and requests (RtcFrameCallback); may be NULL
     * @param custom handed back to onFrame, never dereferenced
     * @return 0; -1 for a NULL out or track or an unknown connection; -8 for another direction
     * or an unknown codec; -3 when the track's kind is not its codec's; -6 when the engine
     * could not build the transceiver.
     */
    int (*rtcAddTransceiver)(RtcHandle* out, RtcHandle connection, const void* track,
                             const uint32_t* direction, RtcFrameCallback onFrame, void* custom);
    /**
     * 7: sends one encoded frame (MediaFrame); the data is copied before the call returns. A
     * video frame that is not of the transceiver's codec (an H.264/H.265 Annex-B access unit
     * with that codec's NAL headers, a VP8 frame), and a frame above 8 MiB (video) or 256 KiB
     * (audio), is refused with -3 and a rate-limited line on standard error. Received frames
     * are held to the same rules before they reach the frame callback. Frames written before
     * the connection is "connected" are dropped (0), and video then starts with the next key
     * frame (the parameter sets last seen are put in front of it when it lacks them); a delta
     * frame dropped while waiting asks for a key frame (RTC_FRAME_KEY_REQUEST). A frame that
     * passes but that the payloader still cannot take costs that frame: sending resumes with
     * the next key frame, which is asked for.
     * @param transceiver the transceiver
     * @param mediaFrame a MediaFrame record (VELANTI_RTC_FRAME_*)
     * @return 0 when sent or dropped as above; -1 for NULL or an unknown transceiver; -3 for a
     * record without data or a refused frame; -5 when its connection is being freed or the
     * pipeline did not take the frame.
     */
    int (*rtcWriteFrame)(RtcHandle transceiver, const void* mediaFrame);
    /**
     * 8: frees a transceiver: no callback of it runs once this returns and it sends nothing
     * more. Its m-line stays in the connection (webrtcbin cannot remove one) until the
     * connection is freed.
     * @param transceiver the address of the handle; set to NULL
     * @return 0; -1 when transceiver or *transceiver is NULL or not a live transceiver.
     */
    int (*rtcFreeTransceiver)(RtcHandle* transceiver);
    /**
     * 9: creates a labelled data channel (the offerer, before rtcCreateOffer), or with a NULL
     * label adopts the channel the remote opens (the answerer): the channels announced by the
     * remote are handed to NULL-label calls in order, whether they arrive before or after the
     * call. Messages that arrive before a callback is attached wait for it.
     * @param out (OUT) the new channel; NULL on failure
     * @param connection the connection
     * @param label the channel's label, copied; NULL to adopt the remote's channel
     * @param onData receives the channel's events (RtcDataCallback); may be NULL
     * @param custom handed back to onData, never dereferenced
     * @return 0; -1 for a NULL out or an unknown connection; -6 when the engine refused the
     * channel.
     */
    int (*rtcCreateDataChannel)(RtcHandle* out, RtcHandle connection, const char* label,
                                RtcDataCallback onData, void* custom);
    /**
     * 10: sends a message on an open channel; the bytes are copied before the call returns.
     * A text message (flag 0) ends at its first zero byte.
     * @param channel the data channel
     * @param flag 0 = text, non-zero = binary
     * @param data the message; may be NULL when size is 0
     * @param size its length in bytes
     * @return 0; -1 for an unknown channel, a negative size or NULL data with a size; -5 when
     * the channel is not open (before RTC_DATA_USABLE, after either side closed it); -6 when the
     * engine refused the message.
     */
    int (*rtcDataChannelSend)(RtcHandle channel, uint32_t flag, const void* data, int size);
    /**
     * 11: frees a data channel: no callback of it runs once this returns. The channel itself
     * closes with its connection.
     * @param channel the address of the handle; set to NULL
     * @return 0; -1 when channel or *channel is NULL or not a live channel.
     */
    int (*rtcFreeDataChannel)(RtcHandle* channel);
    /**
     * 12: makes an offer from the connection's transceivers and channels and applies it as the
     * local description; returns at once. onDescription(RTC_DESCRIPTION_OFFER, sdp) follows
     * once gathering is complete (at most 800 ms after the offer was made).
     * @param connection the connection
     * @param onDescription receives the offer (RtcDescriptionCallback)
     * @param custom handed back to onDescription, never dereferenced
     * @return 0; -1 for an unknown connection.
     */
    int (*rtcCreateOffer)(RtcHandle connection, RtcDescriptionCallback onDescription, void* custom);
    /**
     * 13: applies a remote offer and makes an answer; onDescription(RTC_DESCRIPTION_ANSWER, sdp)
     * follows as for rtcCreateOffer. Waits up to 5 s for the engine to apply the offer, except
     * when called on the connection's own webrtcbin thread (from its callbacks), where it
     * queues the offer and cannot report its failure.
     * @param connection the connection
     * @param offer the remote SDP offer, zero-terminated; read during the call
     * @param onDescription receives the answer (RtcDescriptionCallback)
     * @param custom handed back to onDescription, never dereferenced
     * @return 0; -1 for an unknown connection or a NULL offer; -4 for an offer that cannot be
     * parsed, has no media or is refused by the engine; -7 when the engine did not answer.
     */
    int (*rtcAcceptOffer)(RtcHandle connection, const char* offer,
                          RtcDescriptionCallback onDescription, void* custom);
    /**
     * 14: applies a remote answer to the offer this connection made; waits for the engine as
     * rtcAcceptOffer does.
     * @param connection the connection
     * @param answer the remote SDP answer, zero-terminated; read during the call
     * @return 0 when applied; -1 for an unknown connection or a NULL answer; -4 for an answer
     * that cannot be parsed, has no media or is refused; -7 when the engine did not answer.
     */
    int (*rtcSetRemoteAnswer)(RtcHandle connection, const char* answer);
    void* reserved15; /**< 15: reserved, null */
    /**
     * 16: fills the candidate types of the selected candidate pair into a path record (only
     * the two type fields are written).
     * @param connection the connection
     * @param pathRecord (OUT) a path record of VELANTI_RTC_PATH_SIZE bytes, zeroed by the caller
     * @return 0; -1 for an unknown connection or a NULL record; -5 while no pair is selected
     * (the types are then written as 0, unknown).
     */
    int (*rtcGetPathInfo)(RtcHandle connection, void* pathRecord);
    /**
     * 17: Base64 (RFC 4648, with padding) of input into out, zero-terminated. Needs no
     * initialisation.
     * @param out (OUT) the text
     * @param outCapacity size of out; at least 4 * ceil(inputLength / 3) + 1
     * @param outLength (OUT, may be NULL) the text's length without the terminator
     * @param input the bytes; may be NULL when inputLength is 0
     * @param inputLength their count
     * @return 0; -1 for a NULL out, NULL input with a length, or out too small.
     */
    int (*rtcBase64Encode)(char* out, size_t outCapacity, int64_t* outLength, const void* input,
                           size_t inputLength);
    /**
     * 18: SHA-1 (FIPS 180-4) digest of input. Needs no initialisation.
     * @param input the bytes; may be NULL when length is 0
     * @param length their count, not negative
     * @param out (OUT) 20 bytes for the digest
     * @return 0; -1 for a NULL out, a negative length or NULL input with a length.
     */
    int (*rtcSha1)(const void* input, int64_t length, uint8_t* out);
    /**
     * 19: fills a rate statistics record of a connection with the latest figures (refreshed
     * once a second after "connected"; before that they read 0 and the loss as unknown). Waits
     * for no network traffic.
     * @param connection the connection
     * @param statsRecord (OUT) VELANTI_RTC_STATS_SIZE bytes, all written
     * @return 0; -1 for an unknown connection or a NULL record.
     */
    int (*rtcGetStats)(RtcHandle connection, void* statsRecord);
} CoreRtcTable;

/** Number of ordinals (slots) in CoreRtcTable. */
#define VELANTI_RTC_ORDINAL_COUNT 20

/**
 * The library's single export. Works before rtcInitialize.
 * @return the operation table; static, it lives as long as the process (never free it).
 */
VELANTI_RTC_EXPORT const CoreRtcTable* VelantiRtc_GetOperationTable(void);

#ifdef __cplusplus
}
#endif

#endif
