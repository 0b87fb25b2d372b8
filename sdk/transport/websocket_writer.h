// Writing WebSocket frames (RFC 6455 §5.2) and the link sockets' keep-alive settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace velanti {

enum WebSocketOpcode : int {
    OPCODE_CONTINUATION = 0,
    OPCODE_TEXT = 1,
    OPCODE_BINARY = 2,
    OPCODE_CLOSE = 8,
    OPCODE_PING = 9,
    OPCODE_PONG = 10,
};

// Largest header: 2 bytes, 8-byte length, 4-byte masking key.
inline constexpr int kMaxFrameHeader = 14;

// Builds a frame header for a payload of `length` bytes; returns its size. With mask == 1 the
// header carries `key` (in memory order) and the MASK bit.
int BuildFrameHeader(uint8_t* header, int opcode, bool masked, uint64_t length,
                     const uint8_t key[4]);

// Hands one final frame to `socket`'s connection and returns at once: it goes out in one
// system call when nothing waits before it and the socket takes it, else what remains waits in
// the connection's outgoing queue (outgoing_queue.h) until its link loop moves it on. Frames to
// one socket never interleave and keep their order. Masked when mask == 1 (a fresh key per
// frame). Returns the frame's size (header + payload) once it is sent or queued, or -1: negative
// length, no memory, no random bytes for the masking key, the queue bound (kOutgoingQueueLimit
// bytes waiting, frame included) would be exceeded (nothing of the frame is sent then), or the
// socket failed or its queue stalled for 5 s. A frame that left only in part is finished from
// the queue; a connection that cannot finish it is shut down, so that its link loop drops it
// rather than going on after a truncated frame.
int WriteFrame(int socket, int opcode, int mask, const void* payload, int64_t length);

// The lock that serialises frames to `socket`, its own for socket numbers below 1024. It is
// never held while the network is waited for. A link also holds it while it
// withdraws and closes its socket, so no frame is written to a closed or reused descriptor.
std::mutex& SocketWriteLock(int socket);

// WriteFrame on the socket a link publishes in `slot`: under the socket's write lock it checks
// that the slot still holds that socket. -1 when the link has no socket (any more).
int WriteFrameOnSlot(const std::atomic<int>& slot, int opcode, int mask, const void* payload,
                     int64_t length);

// Keep-alive on, first probe after 20 s of silence, then every 10 s. 0, or -1 when the timing
// cannot be applied.
int SetKeepAlive(int socket);

} // namespace velanti
