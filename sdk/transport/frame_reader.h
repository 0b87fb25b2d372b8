// FrameReader: splits the bytes a link loop received into WebSocket frames, answers pings and
// hands every data payload to the message hook.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velanti {

// Receive buffer of a link loop. A complete accepted frame (at most kMaxAcceptedFrame bytes)
// always fits.
inline constexpr size_t kReceiveBufferSize = 409600;
inline constexpr size_t kMaxAcceptedFrame = 65543;

enum class FrameOutcome {
    NeedMore,      // every complete frame was consumed; read again
    ProtocolError, // FIN clear, an RSV bit set, or a close frame
    TooLong,       // a frame uses the 64-bit length form
    Refused,       // the message hook returned non-zero
};

// (argument, payload, length) → 0 to go on; the payload is valid during the call only.
using FrameMessageHook = int (*)(void* argument, uint8_t* payload, int length);

// Consumes complete frames from buffer[0, held) in place and moves the unconsumed tail to the
// front; held is updated. Pings are answered with a pong on `socket`, masked when isClientEnd.
// Pongs and text frames from the far end reach the hook like binary ones.
FrameOutcome FrameReader(uint8_t* buffer, size_t& held, int socket, bool isClientEnd,
                         FrameMessageHook hook, void* hookArgument);

} // namespace velanti
