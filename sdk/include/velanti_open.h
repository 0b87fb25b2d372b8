/** @file
 * velanti_open.h — the public interface of the Velanti device SDK (libVelanti_Open.so).
 *
 * If a function does not appear in this file, it is not part of the SDK's interface.
 *
 * A device instance registers on a signalling platform over WebSocket, calls or is called by
 * other devices, builds WebRTC peer connections through the core RTC library (libVelanti.so),
 * sends the application's encoded video, audio and custom data to every connected peer and
 * reports everything through one application callback. Without a platform it runs as a LAN
 * service, as a LAN client, or as a WHIP publisher.
 *
 * ---------------------------------------------------------------------------------------------
 * Result codes (every function returns a 32-bit signed int)
 *     0      success
 *    -1      a required pointer or handle is NULL, an argument is out of range, or memory ran
 *            out making the instance
 *    -2      Init left the SDK uninitialised; for Velanti_Device_Hangup: no such peer
 *    -3      an invalid PeerUuid text, or no memory for a signalling record
 *    -10     the WHIP pseudo-peer cannot be added
 *    -100    the SDK is not initialised (Velanti_Device_Init has not succeeded)
 *
 * Calling order
 *   Velanti_Device_Init first; any number of create / use / Velanti_Stop / Velanti_Device_Release
 *   sequences; Velanti_Device_Deinit last, after every instance was released. Init and Deinit
 *   are called from one thread of the application, at start and at end.
 *
 * Threads
 *   - Every function runs on the caller's thread.
 *   - Events reach the callback on threads of the SDK and of the core RTC library, never on a
 *     thread of the application's choosing: the instance's link thread (link states, refused
 *     credentials, call requests, received offers/answers, the device list, peer expiry), the
 *     core library's threads (connection states, frames, key-frame requests, data-channel
 *     events, local offers/answers), and the application's own thread inside
 *     Velanti_Device_Whip_Create (VIDEO_START/AUDIO_START).
 *   - The callback must tolerate concurrent calls for the same instance from different threads.
 *   - No event arrives while the SDK holds the instance lock: a callback that takes its time
 *     never holds up another thread that sends media or data on the instance or hangs up one of
 *     its peers.
 *     Events that arise while a thread holds the instance lock (DEVICE_EVENT_VIDEO_START and
 *     DEVICE_EVENT_AUDIO_START of a peer being set up: on the link thread when a call request
 *     was accepted, on the calling thread inside Velanti_Device_Whip_Create) are kept in the
 *     instance's queue and raised, in the order they arose, by that same thread as soon as it
 *     has let go of the lock, before it goes on with that peer. The VIDEO_STOP, AUDIO_STOP and
 *     PEER_CLOSED of a peer removed by the expiry sweep or because a LAN service's client left
 *     (link thread) arrive while the peer is still the instance's, so hanging it up there
 *     returns 0.
 *   - The callback may call SDK functions for the same instance (not Velanti_Stop or
 *     Velanti_Device_Release, see below), including Velanti_Device_Hangup for the very peer the
 *     event is about: the rest of that peer's work on this thread is then dropped, so are its
 *     events still waiting in the queue, and no more of its frames arrive. Hanging a peer up
 *     releases its connection before Velanti_Device_Hangup returns, which waits for that
 *     peer's callbacks still running on other threads.
 *   - The SDK never holds the instance lock while it waits for the core library or the
 *     network: applying a received offer or answer (Velanti_Device_Whip_SetRemoteDescription
 *     too), releasing a peer's connection and sending a signalling record go on while other
 *     threads send on the instance.
 *   - Velanti_Stop and Velanti_Device_Release wait until the instance's link thread has ended:
 *     never call them from inside the callback (the wait would never end). Defer them to a
 *     thread of the application. The link thread ends at once from whatever wait it is in; only
 *     a host-name resolution or a callback it is running delays it.
 *   - A slow callback stalls what its own thread does next: the instance's signalling on the
 *     link thread, that connection's frames on a core-library thread. The SDK drops no event
 *     (except those of a peer hung up before their turn, above); it keeps only the ones that
 *     arise under the instance lock, and only until that lock is let go.
 *
 * Ownership
 *   - Handles are allocated by the SDK and held by the application until it passes their
 *     address to Velanti_Device_Release.
 *   - The callback and its userData pointer belong to the application; the SDK never frees them.
 *   - Buffers given to the send functions stay the application's; they are read during the
 *     call only.
 *   - Pointers given to the callback (peerUuid, data) are the SDK's and valid only during the
 *     call: copy what you keep.
 *
 * Time stamps
 *   - Sent frames carry the application's presentation time in milliseconds.
 *   - DEVICE_EVENT_VIDEO_FRAME carries a time in units of 100 ns, DEVICE_EVENT_AUDIO_FRAME one in
 *     units of 100 µs (the same time divided by 1000). It is the receiving side's running time
 *     of the stream, not the sender's time, which RTP does not carry. Other events carry 0.
 *
 * Diagnostics
 *   A few lines go to standard output (the version lines at Init, name-resolution errors,
 *   some signalling notes). Timestamped diagnostic lines are discarded unless the environment
 *   variable VELANTI_LOG is set to "stderr" when the SDK is loaded; then they go to standard
 *   error.
 * ---------------------------------------------------------------------------------------------
 */
#ifndef VELANTI_OPEN_H
#define VELANTI_OPEN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELANTI_OPEN_BUILDING)
#define VELANTI_API __attribute__((visibility("default")))
#else
#define VELANTI_API /**< marks the SDK's exported functions (visible while the SDK is built) */
#endif

#ifdef __cplusplus
#define VELANTI_NOEXCEPT noexcept /**< no exception ever leaves the SDK */
#else
#define VELANTI_NOEXCEPT /**< noexcept in C++: no exception ever leaves the SDK */
#endif

/** An opaque device handle. */
typedef void* VelantiDevice;

/* ---- Codec numbers (carried in event `info` and given to Velanti_Device_SetChannelInfo) --- */
#define VELANTI_CODEC_H264 1 /**< H.264, Annex B access units */
#define VELANTI_CODEC_OPUS 2 /**< Opus, 48000 Hz */
#define VELANTI_CODEC_VP8 3  /**< VP8 */
#define VELANTI_CODEC_PCMU 4 /**< G.711 µ-law, 8000 Hz mono */
#define VELANTI_CODEC_PCMA 5 /**< G.711 A-law, 8000 Hz mono */
#define VELANTI_CODEC_H265 7 /**< H.265, Annex B access units */

/** `info` of DEVICE_EVENT_AUDIO_FRAME when the data is decoded 16-bit PCM (from G.711). */
#define DECODED_PCM_MARKER 0x10000

/* `info` of DEVICE_EVENT_PEER_CONNECTED: the path the connection took. */
#define VELANTI_PATH_DIRECT 1  /**< peer to peer */
#define VELANTI_PATH_RELAYED 2 /**< through a TURN relay */

/** Result codes by name (values as in the table at the top of this file). Two names share a value
 * where one code means different things to different functions. */
enum {
    VELANTI_OK = 0,
    VELANTI_ERR_ARGUMENT = -1,      /**< NULL pointer or handle, out-of-range argument, no memory */
    VELANTI_ERR_INIT_FAILED = -2,   /**< Velanti_Device_Init: the SDK is still not initialised */
    VELANTI_ERR_NO_SUCH_PEER = -2,  /**< Velanti_Device_Hangup: no peer has that name */
    VELANTI_ERR_INVALID_UUID = -3,  /**< a PeerUuid text is not valid */
    VELANTI_ERR_RECORD_MEMORY = -3, /**< no memory for a signalling record */
    VELANTI_ERR_WHIP_PEER = -10,    /**< the WHIP pseudo-peer cannot be added */
    VELANTI_ERR_NOT_INITIALISED = -100 /**< Velanti_Device_Init has not succeeded */
};

/* ---- Events ------------------------------------------------------------------------------ */
/**
 * DeviceEventType. "peer" is what the callback's peerUuid carries: a 36-character PeerUuid
 * text "%08X-%04X-%04X-%04X-%04X%08X", the pseudo-peer name "whip", or NULL.
 * Arguments not named are 0 or NULL.
 */
typedef enum DeviceEventType {
    /* Link events (client instances only: platform device, caller, LAN client); peer NULL. */
    DEVICE_EVENT_LINK_RESOLVE_FAILED = 1, /**< host did not resolve to an IPv4 address */
    DEVICE_EVENT_LINK_CONNECTING = 2,     /**< a TCP connection is about to be attempted */
    DEVICE_EVENT_LINK_UP = 3,             /**< the WebSocket upgrade was accepted */
    DEVICE_EVENT_LINK_CONNECT_FAILED = 4, /**< the TCP connection failed */
    DEVICE_EVENT_LINK_LOST = 5, /**< upgrade refused or failed, close or malformed frame */
    /** The far end refused this instance's credentials; the link keeps retrying as after any
       refusal, with the token set by Velanti_Device_SetAccessToken at the next attempt.
       info = 401: the upgrade was refused because the access token (platform) or the LAN key
       (LAN service) is missing, malformed, badly signed, expired or not yet valid; a
       DEVICE_EVENT_LINK_LOST follows. info = 403: the platform refused a login (peer NULL) or
       a call (peer = the called device) that the token does not grant, or an identity that
       is not allowed to log in. A LAN client whose key proof a LAN service refuses gets the
       same 401 (a LAN service itself raises none). Arrives on the link thread. An application
       that ignores unknown event codes is unaffected. */
    DEVICE_EVENT_ACCESS_DENIED = 7,

    /** A peer asks to be called. Return exactly 1 to accept (the SDK then builds the peer's
       connection and sends an offer); any other value refuses. */
    DEVICE_EVENT_CALL_REQUEST = 6,

    DEVICE_EVENT_VIDEO_START = 16, /**< info = this device's video codec, flag = 1 */
    DEVICE_EVENT_AUDIO_START = 17, /**< info = this device's audio codec, flag = 1 */
    DEVICE_EVENT_VIDEO_STOP = 18,
    DEVICE_EVENT_AUDIO_STOP = 19, /**< always right after VIDEO_STOP */

    /** info = codec, flag = 1, data/size = the encoded frame, frameFlags = 1 for a key frame,
       timestamp = presentation time in units of 100 ns (see "Time stamps"). */
    DEVICE_EVENT_VIDEO_FRAME = 32,
    /** G.711: one event per 160-sample block, info = DECODED_PCM_MARKER, data = 160 samples of
       16-bit signed little-endian PCM, size = 320 (codes that do not fill a block wait for the
       peer's next frame). Other codecs: info = codec, data/size = the encoded frame.
       timestamp = presentation time in units of 100 µs (see "Time stamps"). flag = 1. */
    DEVICE_EVENT_AUDIO_FRAME = 33,
    DEVICE_EVENT_DATA_CHANNEL_OPEN = 34, /**< flag, data, size as the core library reports them */
    DEVICE_EVENT_CUSTOM_DATA = 35,       /**< flag = the sender's message flag, data/size */

    DEVICE_EVENT_PEER_CONNECTED = 37, /**< info = 1 direct path, 2 relayed path */
    /** After PEER_FAILED, PEER_DISCONNECTED or PEER_CLOSED no frames of that peer's connection
       are raised (frames the core library still held are dropped) until it connects again. */
    DEVICE_EVENT_PEER_FAILED = 38,
    DEVICE_EVENT_PEER_DISCONNECTED = 39, /**< after VIDEO_STOP, AUDIO_STOP */
    /** after VIDEO_STOP, AUDIO_STOP: the peer hung up (a peer of this SDK that hangs up or is
       released is reported within a second); raised again when the peer's entry is removed: on
       expiry, for a peer that hung up at the next expiry sweep (a few seconds later), and on a
       LAN service at once when its client's link closes (the client left, its connection
       dropped, or a new client took its place). */
    DEVICE_EVENT_PEER_CLOSED = 40,

    /** data = SDP text, size = its length. A remote description names its sender; a local one
       names its target ("00000000-0000-0000-0000-000000000000" for a WHIP offer). */
    DEVICE_EVENT_SDP_OFFER = 41,
    DEVICE_EVENT_SDP_ANSWER = 42,
    /** The peer needs a key frame of this device's video: make the encoder's next picture a key
       frame (info = the video codec). It comes on a core library thread, without an SDK lock,
       for the peer whose connection asks: right after DEVICE_EVENT_PEER_CONNECTED (the peer can
       show nothing before a key frame), whenever the peer reports lost pictures, and while
       video frames sent to it are dropped because it waits for a key frame. At most one every
       500 ms per peer connection; one asked for sooner is delivered when that time ends, so
       none is lost. Several peers ask separately: one key frame serves them all. An
       application that ignores unknown event codes is unaffected; the peer then waits for the
       encoder's next regular key frame. */
    DEVICE_EVENT_KEY_FRAME_REQUEST = 64,
    /** The video this device sends to the peer should use info bits per second from now on: the
       peer connection's bandwidth estimate (delay- and loss-based, from the transport-wide
       congestion control feedback the peer sends) less what audio uses, at least 50000. Set the
       video encoder's rate to it (an encoder with a configured rate may treat that rate as its
       ceiling). It comes on a core library thread, without an SDK lock, about a second after
       video starts flowing to the peer, then only when the estimate moved by 8 % or more from
       the last one reported, and at most four times a second per peer connection. Several
       peers report separately: an encoder that serves them all should follow the lowest.
       Nothing comes for a peer that does not send such feedback (flag 0, data NULL). Sources
       that send pre-encoded video (files, RTSP) cannot follow; they may ignore it, and their
       peers then lose what the path cannot carry. An application that ignores unknown event
       codes is unaffected. */
    DEVICE_EVENT_TARGET_BITRATE = 65,
    DEVICE_EVENT_OFFER_RECEIVED = 80, /**< a new peer sent an offer; before its SDP_OFFER */
    DEVICE_EVENT_ONLINE_DEVICE = 128  /**< one per device of the platform's device list */
} DeviceEventType;

/**
 * The application's event function.
 *   userData   the context pointer given at creation, unchanged
 *   peerUuid   the peer the event concerns (see DeviceEventType), or NULL; valid during the call
 *   eventType  a DeviceEventType code
 *   info, flag event-specific values
 *   data, size event payload and its length in bytes; valid during the call
 *   frameFlags flags of a received video frame (1 = key frame)
 *   timestamp  presentation time of a received frame: 100 ns units for video, 100 µs units
 *              for audio (see "Time stamps"); 0 for other events
 * Result: read only for DEVICE_EVENT_CALL_REQUEST (1 = accept).
 */
typedef int (*DeviceEventCallback)(void* userData, const char* peerUuid, int eventType,
                                   uint32_t info, int flag, const void* data, int size,
                                   int frameFlags, uint64_t timestamp);

/* ---- SDK life ---------------------------------------------------------------------------- */

/**
 * Starts the SDK and the core RTC library (once), and prints the two version lines
 * "Velanti_Open v1.0.Y.MMDD" and "VelantiDevice v1.0.Y.MMDD" to standard output on every call.
 * \return 0 when initialised (also on a repeated call), -1 when the core library did not start,
 * -2 when the SDK is still not initialised afterwards.
 */
VELANTI_API int Velanti_Device_Init(void) VELANTI_NOEXCEPT;

/**
 * Stops the core RTC library when initialised; harmless when not initialised.
 * \return 0, always.
 */
VELANTI_API int Velanti_Device_Deinit(void) VELANTI_NOEXCEPT;

/**
 * Writes "VelantiDevice v1.0.Y.MMDD" (Y = build year - 2000, MM month, DD day of the build)
 * into version, which must hold at least 32 bytes. Works before Init.
 * \return 0, or -1 when version is NULL.
 * \param version (OUT) at least 32 bytes for the zero-terminated text
 */
VELANTI_API int Velanti_Device_GetVersion(char* version) VELANTI_NOEXCEPT;

/* ---- Instances --------------------------------------------------------------------------- */

/** Longest platform or LAN service host name taken, in bytes without the terminating zero. */
#define VELANTI_MAX_HOST 63

/**
 * Creates a platform device or caller instance and starts its link to host:port (a WebSocket
 * client that reconnects by itself until the instance is stopped). host: name or dotted IPv4 of
 * at most VELANTI_MAX_HOST characters; a longer one is refused (-1, nothing is created), never
 * shortened, so the name TLS verifies is exactly the one given.
 * secure: 1 links over WSS (WebSocket over TLS 1.2 or newer):
 * the platform's certificate chain must verify against the system's trust store, or against the
 * PEM certificates in the file named by the environment variable VELANTI_CA_FILE (read at every
 * connection attempt; for platforms with a private authority), and the certificate must name
 * host (a DNS entry for a host name, sent as server name indication too; an IP entry for a
 * dotted address). A failed or untrusted handshake reports DEVICE_EVENT_LINK_CONNECT_FAILED,
 * sends nothing to the platform, writes the reason to the diagnostic log (VELANTI_LOG=stderr
 * shows it) and is retried after 3 s like a refused connection. A connection, TLS handshake or
 * upgrade answer not complete within 10 s (a far end that stalls or sends byte by byte) ends the
 * attempt: DEVICE_EVENT_LINK_CONNECT_FAILED for the first two, DEVICE_EVENT_LINK_LOST for the
 * answer, whose next attempt starts after 3 s + 3 s. A link that is up stays up while its far
 * end is silent; once its connection ends, the next attempt starts after 3 s. A TLS link ends
 * its session with close_notify. The upgrade's Host value leaves
 * out port 443 (port 80 when secure is 0). secure 0: plain WebSocket. deviceId: this device's
 * PeerUuid text, or NULL for a caller (the platform assigns one). callback may be NULL (no
 * events). out must be a valid pointer (OUT: the handle).
 * \return 0 (also when port <= 0 or the link could not be started: the instance then raises no
 * link events), -100, or -1 when host is too long or the instance cannot be allocated.
 * \param out (OUT) receives the new instance's handle
 * \param host the platform's host name or dotted IPv4 address
 * \param port the platform's TCP port
 * \param secure 1 for WSS, 0 for plain WebSocket
 * \param deviceId this device's PeerUuid text, or NULL for a caller
 * \param callback the application's event function, or NULL for no events
 * \param userData handed back to every call of callback, never dereferenced by the SDK
 */
VELANTI_API int Velanti_Device_Create(VelantiDevice* out, const char* host, int port, int secure,
                                      const char* deviceId, DeviceEventCallback callback,
                                      void* userData) VELANTI_NOEXCEPT;

/**
 * As Velanti_Device_Create with secure 0, linking to a LAN service at host:port: the client end
 * of a LAN call. deviceId: a LAN client is created with the all-zero identity
 * "00000000-0000-0000-0000-000000000000"; its link then asks the service for a call as soon as
 * it is up, and the service's offer arrives as DEVICE_EVENT_OFFER_RECEIVED/DEVICE_EVENT_SDP_OFFER
 * (the SDK answers by itself). Any other identity would log in as on a platform, which a LAN
 * service does not answer.
 * \param out (OUT) receives the new instance's handle
 * \param host the LAN service's host name or dotted IPv4 address
 * \param port the LAN service's TCP port
 * \param deviceId "00000000-0000-0000-0000-000000000000" for a LAN client
 * \param callback the application's event function, or NULL for no events
 * \param userData handed back to every call of callback, never dereferenced by the SDK
 * \return as Velanti_Device_Create
 */
VELANTI_API int Velanti_Device_Lan_CreateConnect(VelantiDevice* out, const char* host, int port,
                                                 const char* deviceId, DeviceEventCallback callback,
                                                 void* userData) VELANTI_NOEXCEPT;

/**
 * Creates a LAN service instance: a WebSocket server on TCP port (every local IPv4 address, or
 * the one address named by the environment variable VELANTI_LAN_BIND_ADDRESS) that serves one
 * LAN client at a time. It raises no link events. A connection becomes the client only once its
 * WebSocket upgrade is complete: then it takes the place of the current client. Until then it
 * waits beside the client (a few at most, each for at most 5 s) and nothing it does reaches the
 * client or its calls. An upgrade request with an Origin field (a browser page) is answered 403
 * and closed; native clients send none. When the client's connection ends (it closed,
 * dropped, or a new client took its place), the service's peers are removed at once, each with
 * DEVICE_EVENT_VIDEO_STOP, DEVICE_EVENT_AUDIO_STOP and DEVICE_EVENT_PEER_CLOSED on the link
 * thread. \return 0 (also when the service could not be started), -100, or -1 when the instance
 * cannot be allocated. out (OUT) must be a valid pointer.
 * \param out (OUT) receives the new instance's handle
 * \param port the TCP port the service listens on
 * \param callback the application's event function, or NULL for no events
 * \param userData handed back to every call of callback, never dereferenced by the SDK
 */
VELANTI_API int Velanti_Device_Lan_CreateService(VelantiDevice* out, int port,
                                                 DeviceEventCallback callback,
                                                 void* userData) VELANTI_NOEXCEPT;

/**
 * Creates a WHIP publisher: an instance without a link holding one pseudo-peer "whip" whose
 * connection sends videoCodec and audioCodec (0 = none). Its SDP offer arrives as
 * DEVICE_EVENT_SDP_OFFER (peer "00000000-0000-0000-0000-000000000000"), possibly before this
 * function returns; POST it to the endpoint and pass the answer to
 * Velanti_Device_Whip_SetRemoteDescription. DEVICE_EVENT_VIDEO_START/AUDIO_START arrive on the
 * calling thread. \return 0 with the handle stored in out, -100, -1 (no memory; out NULL), or
 * -10 when the pseudo-peer cannot be added (nothing is stored).
 * \param out (OUT) receives the new instance's handle
 * \param callback the application's event function, or NULL for no events
 * \param userData handed back to every call of callback, never dereferenced by the SDK
 * \param videoCodec the video codec sent (VELANTI_CODEC_*), 0 for none
 * \param audioCodec the audio codec sent (VELANTI_CODEC_*), 0 for none
 */
VELANTI_API int Velanti_Device_Whip_Create(VelantiDevice* out, DeviceEventCallback callback,
                                           void* userData, int videoCodec,
                                           int audioCodec) VELANTI_NOEXCEPT;

/** A STUN or TURN server for a WHIP publisher. The texts are copied; each at most 255 bytes. */
typedef struct VelantiIceServer {
    const char* url; /**< "stun:host[:port]", "turn:host[:port][?transport=udp|tcp]", "turns:..." */
    const char* username;   /**< TURN user name; NULL or "" for none */
    const char* credential; /**< TURN password; NULL or "" for none. Never logged by the SDK. */
} VelantiIceServer;

/**
 * As Velanti_Device_Whip_Create, with the STUN and TURN servers the publisher's connection
 * gathers candidates through (for example those a WHIP endpoint announces in its Link header
 * lines). servers may be NULL when count is 0. At most 10 STUN and 10 TURN servers are used;
 * all TURN servers share one user name and credential, so a TURN server whose pair differs from
 * the first TURN server's is left out, as is a URL of another scheme or one too long. Leaving
 * servers out is not an error. \return as Velanti_Device_Whip_Create, and -1 for count < 0 or
 * servers NULL with count > 0.
 * \param out (OUT) receives the new instance's handle
 * \param callback the application's event function, or NULL for no events
 * \param userData handed back to every call of callback, never dereferenced by the SDK
 * \param videoCodec the video codec sent (VELANTI_CODEC_*), 0 for none
 * \param audioCodec the audio codec sent (VELANTI_CODEC_*), 0 for none
 * \param servers the STUN and TURN servers, read during the call; NULL when count is 0
 * \param count how many entries servers holds
 */
VELANTI_API int Velanti_Device_Whip_CreateWithIceServers(
    VelantiDevice* out, DeviceEventCallback callback, void* userData, int videoCodec,
    int audioCodec, const VelantiIceServer* servers, int count) VELANTI_NOEXCEPT;

/**
 * Applies the WHIP endpoint's SDP answer to the publisher's connection. \return the core
 * library's status (0 = applied), or -1 when device or sdpAnswer is NULL or the instance has no
 * publishing connection. Does not check initialisation.
 * \param device the WHIP publisher's handle
 * \param sdpAnswer the endpoint's SDP answer, zero-terminated
 */
VELANTI_API int Velanti_Device_Whip_SetRemoteDescription(VelantiDevice device,
                                                         const char* sdpAnswer) VELANTI_NOEXCEPT;

/**
 * Stops an instance: ends its link thread (waiting for it) and releases all its peers, without
 * events. The handle stays valid (sends become no-ops) until Velanti_Device_Release.
 * Never call it from inside the callback. \return 0, -100, or -1 for a NULL handle.
 * \param device the instance's handle
 */
VELANTI_API int Velanti_Stop(VelantiDevice device) VELANTI_NOEXCEPT;

/**
 * Stops (as Velanti_Stop) and frees the instance whose handle *device holds, then sets *device
 * to NULL. Never call it from inside the callback.
 * \return 0; -1 when device is NULL or *device is NULL (checked first); -100.
 * \param device the address of the handle; set to NULL
 */
VELANTI_API int Velanti_Device_Release(VelantiDevice* device) VELANTI_NOEXCEPT;

/**
 * Sets the codecs this instance sends (VELANTI_CODEC_*, 0 = none); they take effect for the
 * next peer connection built. Returns 0, -100, or -1 for a NULL handle.
 * \param device the instance's handle
 * \param videoCodec VELANTI_CODEC_* sent as video, 0 for none
 * \param audioCodec VELANTI_CODEC_* sent as audio, 0 for none
 * \return as described above
 */
VELANTI_API int Velanti_Device_SetChannelInfo(VelantiDevice device, int videoCodec,
                                              int audioCodec) VELANTI_NOEXCEPT;

/** Reserved for acoustic echo cancellation; does no work and reads no argument.
   \return -1 when initialised, -100 when not.
 * \param reserved not read
 */
VELANTI_API int Velanti_Device_aecm_process(void* reserved) VELANTI_NOEXCEPT;

/* ---- Instances with options: access tokens, LAN key, peer limit -------------------------- */

/** What Velanti_Device_CreateWithOptions makes. */
enum {
    VELANTI_INSTANCE_PLATFORM = 1,   /**< as Velanti_Device_Create: a platform device or caller */
    VELANTI_INSTANCE_LAN_CLIENT = 2, /**< as Velanti_Device_Lan_CreateConnect */
    VELANTI_INSTANCE_LAN_SERVICE = 3 /**< as Velanti_Device_Lan_CreateService */
};

/** Peers one instance serves at most when VelantiDeviceOptions.maxPeers is 0. */
#define VELANTI_DEFAULT_MAX_PEERS 16
/** Longest access token or LAN key taken, in bytes without the terminating zero. */
#define VELANTI_MAX_ACCESS_TOKEN 8192
#define VELANTI_MAX_LAN_KEY 1024 /**< longest LAN key taken, in bytes */

/**
 * Settings of Velanti_Device_CreateWithOptions. Zero-fill it, then set size to
 * sizeof(VelantiDeviceOptions). The SDK reads only the fields that lie within the first `size`
 * bytes, so an application built against this header keeps working with a later SDK whose
 * struct has grown (the fields it does not know read as 0); bytes past the fields this SDK knows
 * are not read. Every text is copied during the call.
 */
typedef struct VelantiDeviceOptions {
    uint32_t size;    /**< sizeof(VelantiDeviceOptions); at least VELANTI_DEVICE_OPTIONS_SIZE_1 */
    int32_t kind;     /**< VELANTI_INSTANCE_* */
    const char* host; /**< platform or LAN service host (not used by a LAN service) */
    int32_t port;     /**< the platform's or LAN service's port; the port a LAN service
                         listens on */
    int32_t secure;   /**< platform only: 1 = WSS, as Velanti_Device_Create */
    const char* deviceId; /**< as Velanti_Device_Create; NULL for a platform caller */
    /** Platform only: the access token (a signed JSON Web Token the platform's operator issues),
       sent in every upgrade request as "Authorization: Bearer <token>". NULL or "" sends none.
       At most VELANTI_MAX_ACCESS_TOKEN bytes of visible ASCII (no space or control character:
       the token goes into a header line as it is). Never logged by the SDK. */
    const char* accessToken;
    /** LAN service and LAN client: the shared LAN access key, NULL or "" for none. A client with
       a key proves it in every upgrade request with a JSON Web Token signed with the key
       (HS256) that expires 60 s after it was made; it never sends the key itself. A service
       with a key takes only such a proof (HS256 with its key, not expired by more than 30 s,
       expiring at most 90 s ahead: the two machines' clocks must agree within half a minute),
       answers an upgrade without a valid proof with 401 and keeps its current client and
       calls. At most VELANTI_MAX_LAN_KEY bytes; use 32 or more random bytes. Never logged by
       the SDK. */
    const char* lanKey;
    /** Peers the instance serves at once (0 = VELANTI_DEFAULT_MAX_PEERS). A call request or a
       new peer's offer beyond it is refused as a call the application declined, without an
       event, and written to the diagnostic log; a peer that is already served keeps its place
       when it asks again. */
    int32_t maxPeers;
} VelantiDeviceOptions;

/** The size of the first version of VelantiDeviceOptions (up to and including maxPeers). */
#define VELANTI_DEVICE_OPTIONS_SIZE_1 (offsetof(VelantiDeviceOptions, maxPeers) + sizeof(int32_t))

/**
 * Creates an instance of options->kind, as Velanti_Device_Create,
 * Velanti_Device_Lan_CreateConnect or Velanti_Device_Lan_CreateService would with the same
 * host, port, secure flag and deviceId, plus the access token, LAN key and peer limit of
 * options. out (OUT) receives the handle. callback may be NULL (no events).
 * \return 0 (also when no link could be started, as for the other create functions), -100, or
 * -1 when out or options is NULL, options->size is below VELANTI_DEVICE_OPTIONS_SIZE_1, kind is
 * unknown, maxPeers is negative, a host, token or key is too long, the token holds a character a
 * header line cannot carry, or the instance cannot be allocated (nothing is stored then).
 * A credential for the other kind of link (accessToken of a LAN instance, lanKey of a platform
 * instance) is not used. Instances made by the other create functions have no token, no LAN
 * key and the default peer limit.
 * \param out (OUT) receives the new instance's handle
 * \param options the settings, read during the call
 * \param callback the application's event function, or NULL for no events
 * \param userData handed back to every call of callback, never dereferenced by the SDK
 */
VELANTI_API int Velanti_Device_CreateWithOptions(VelantiDevice* out,
                                                 const VelantiDeviceOptions* options,
                                                 DeviceEventCallback callback,
                                                 void* userData) VELANTI_NOEXCEPT;

/**
 * Replaces the access token of a platform instance (for example after DEVICE_EVENT_ACCESS_DENIED
 * or before the current one expires). The link that is up keeps running; the next connection
 * attempt sends the new token. token NULL or "" removes it. May be called from any thread,
 * also from inside the callback (a DEVICE_EVENT_ACCESS_DENIED handler that sets a fresh token
 * has it sent at the very next attempt). The text is copied; the previous one is wiped. An
 * instance of another kind keeps the token unused.
 * \return 0, -100, or -1 for a NULL handle or a token longer than VELANTI_MAX_ACCESS_TOKEN or
 * holding a space, a control character or a byte beyond ASCII (the previous token stays).
 * \param device the instance's handle
 * \param token the new access token, NULL or "" for none; copied
 */
VELANTI_API int Velanti_Device_SetAccessToken(VelantiDevice device,
                                              const char* token) VELANTI_NOEXCEPT;

/* ---- Signalling requests ----------------------------------------------------------------- */

/**
 * Calls the device target (a 36-character PeerUuid text; NULL sends the call for the stored
 * target again) through the platform. The instance must have been created with
 * Velanti_Device_Create without a deviceId. A target given before the link is up is called when
 * the link comes up; one given later is called at once. The device's offer arrives as
 * DEVICE_EVENT_OFFER_RECEIVED / DEVICE_EVENT_SDP_OFFER, and the SDK answers by itself.
 * \return 0, also when the instance has no link (nothing is then sent); -100; -1 (NULL handle,
 * or a target that is not 36 characters long: its characters are checked only when the call is
 * sent, and an invalid one is never sent); -3 (target NULL and the stored target is not a valid
 * PeerUuid text, or no memory).
 * \param device a caller's handle
 * \param target the called device's PeerUuid text, or NULL for the stored target
 */
VELANTI_API int Velanti_Caller_Connect(VelantiDevice device, const char* target) VELANTI_NOEXCEPT;

/**
 * Asks the LAN service for a call again, on the instance's existing link (a LAN client asks once
 * by itself when its link comes up). host and port are checked but not used: the far end is the
 * one given to Velanti_Device_Lan_CreateConnect.
 * \return 0, also when the instance has no link (nothing is then sent); -100; -1 (NULL handle,
 * NULL host, or port outside 1..65535); -3 (no memory).
 * \param device a LAN client's handle
 * \param host checked for NULL, not used
 * \param port checked to be within 1..65535, not used
 */
VELANTI_API int Velanti_Lan_Connect(VelantiDevice device, const char* host,
                                    int port) VELANTI_NOEXCEPT;

/**
 * Asks the platform for the online devices; they arrive as DEVICE_EVENT_ONLINE_DEVICE events.
 * \return the number of bytes sent (> 0), 0 when no callback is registered (nothing is sent),
 * -1 (NULL handle, no link, or the send failed), or -100.
 * \param device the instance's handle
 */
VELANTI_API int Velanti_GetOnlineDevices(VelantiDevice device) VELANTI_NOEXCEPT;

/**
 * Releases the peer named peer (exact text as given in events) and removes it, without events
 * and without telling the peer. \return 0; -2 no such peer; -1 NULL handle or NULL/empty peer;
 * -100.
 * \param device the instance's handle
 * \param peer the peer's name as events give it
 */
VELANTI_API int Velanti_Device_Hangup(VelantiDevice device, const char* peer) VELANTI_NOEXCEPT;

/* ---- Media and data ---------------------------------------------------------------------- */

/**
 * Sends one encoded video frame (H.264/H.265 Annex-B access unit, or VP8) to every connected
 * peer. keyFrame non-zero marks a key frame; timestampMs is the presentation time in
 * milliseconds. The data is read during the call only.
 * A peer receives frames only once its connection is up: frames sent before its
 * DEVICE_EVENT_PEER_CONNECTED are dropped, and its video then starts at the next key frame (the
 * frames before it are dropped too), so a sender should make a key frame soon after that event.
 * \return 0 (also with no connected peer), -100, or -1 for a NULL handle or data or size < 1.
 * \param device the instance's handle
 * \param data the encoded frame
 * \param size its length in bytes
 * \param keyFrame non-zero for a key frame
 * \param timestampMs the presentation time in milliseconds
 */
VELANTI_API int Velanti_Device_SendVideoFrame(VelantiDevice device, const void* data, int size,
                                              int keyFrame, int64_t timestampMs) VELANTI_NOEXCEPT;

/** As Velanti_Device_SendVideoFrame for one encoded audio frame (G.711 or Opus); audio has no
   key frames and flows from the first frame after DEVICE_EVENT_PEER_CONNECTED.
 * \param device the instance's handle
 * \param data the encoded frame
 * \param size its length in bytes
 * \param timestampMs the presentation time in milliseconds
 * \return as Velanti_Device_SendVideoFrame
 */
VELANTI_API int Velanti_Device_SendAudioFrame(VelantiDevice device, const void* data, int size,
                                              int64_t timestampMs) VELANTI_NOEXCEPT;

/**
 * Sends a data-channel message to the peer named peer, or to every peer when peer is NULL or
 * empty. flag is handed to the core library unchanged (0 = text, non-zero = binary).
 * \return 0 (also when no connected peer has that name), -100, or -1 for a NULL handle or data
 * or size < 1.
 * \param device the instance's handle
 * \param peer the peer's name as events give it; NULL or "" for every peer
 * \param flag 0 for text, non-zero for binary
 * \param data the message
 * \param size its length in bytes
 */
VELANTI_API int Velanti_Device_SendCustomData(VelantiDevice device, const char* peer, uint32_t flag,
                                              const void* data, int size) VELANTI_NOEXCEPT;

/* ---- Connection statistics --------------------------------------------------------------- */

/**
 * What Velanti_Device_GetPeerStats reports. Zero-fill it and set size to
 * sizeof(VelantiPeerStats); the SDK writes only the fields within the first `size` bytes.
 */
typedef struct VelantiPeerStats {
    uint32_t size;            /**< sizeof(VelantiPeerStats), at least VELANTI_PEER_STATS_SIZE_1 */
    uint32_t roundTripTimeMs; /**< round-trip time; 0 = not measured yet */
    double lossFraction;      /**< of the packets this device sent, as the peer reports them
                                 (0.0 .. 1.0); -1.0 = not known yet */
    double jitterMs;          /**< interarrival jitter of the media received from the peer */
    uint32_t sendBitrate;     /**< bits per second sent to the peer over the last second */
    uint32_t receiveBitrate;  /**< bits per second received from the peer over the last second */
    uint32_t targetBitrate;   /**< the last DEVICE_EVENT_TARGET_BITRATE value; 0 = none yet */
} VelantiPeerStats;

/** The size of the first version of VelantiPeerStats (up to and including targetBitrate). */
#define VELANTI_PEER_STATS_SIZE_1 (offsetof(VelantiPeerStats, targetBitrate) + sizeof(uint32_t))

/**
 * Fills stats with the current figures of the connection to the peer named peer (exact text as
 * given in events). Figures are refreshed about once a second while the peer is connected; a
 * peer connected in both directions (a call placed each way) reports the sum of the bitrates
 * and the worse of the other figures. Any thread; the callback may call it. It waits for no
 * network traffic.
 * \return 0; -1 for a NULL handle, peer or stats, or stats->size below VELANTI_PEER_STATS_SIZE_1;
 * -2 when no peer has that name or it is not connected; -100.
 * \param device the instance's handle
 * \param peer the peer's name as events give it
 * \param stats (OUT) filled up to stats->size
 */
VELANTI_API int Velanti_Device_GetPeerStats(VelantiDevice device, const char* peer,
                                            VelantiPeerStats* stats) VELANTI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
