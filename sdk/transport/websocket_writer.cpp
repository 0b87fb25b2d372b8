#include "websocket_writer.h"

#include "outgoing_queue.h"
#include "runtime/byte_order.h"
#include "runtime/random_bytes.h"
#include "secure_channel.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/socket.h>
#include <sys/uio.h>
#include <vector>

namespace velanti {
namespace {

// Frames to one socket are serialised by a lock chosen by the socket number. It is held only
// while a frame is handed over (sent without waiting, or queued), never while the network is
// waited for; every socket number a process normally has (below the usual descriptor limit of
// 1024) still has a lock of its own, so senders on different links never contend. Numbers beyond
// share stripes.
constexpr size_t kOwnLocks = 1024;
constexpr size_t kWriteStripes = 64;
std::array<std::mutex, kOwnLocks> ownLocks;
std::array<std::mutex, kWriteStripes> stripedLocks;

} // namespace

int BuildFrameHeader(uint8_t* header, int opcode, bool masked, uint64_t length,
                     const uint8_t key[4]) {
    header[0] = static_cast<uint8_t>(0x80 | (opcode & 0x0F));
    const uint8_t maskBit = masked ? 0x80 : 0x00;
    int size;
    if (length < 126) {
        header[1] = static_cast<uint8_t>(maskBit | length);
        size = 2;
    } else if (length <= 0xFFFF) {
        header[1] = static_cast<uint8_t>(maskBit | 126);
        StoreBe16(header + 2, static_cast<uint16_t>(length));
        size = 4;
    } else {
        header[1] = static_cast<uint8_t>(maskBit | 127);
        StoreBe64(header + 2, length);
        size = 10;
    }
    if (masked) {
        for (int i = 0; i < 4; ++i)
            header[size + i] = key[i];
        size += 4;
    }
    return size;
}

namespace {

// Hands one frame to the connection; the caller holds the socket's write lock. The whole frame
// is handed to the system in one call (one buffer when masked, header and payload gathered
// otherwise): a header sent on its own would leave as a segment of its own, and with the far end's
// delayed acknowledgement the payload behind it could wait tens of milliseconds.
int WriteFrameLocked(int socket, int opcode, int mask, const void* payload, int64_t length) {
    if (length < 0 || length > INT32_MAX - kMaxFrameHeader || socket < 0 ||
        (length > 0 && payload == nullptr))
        return -1;
    const bool masked = mask == 1;
    // RFC 6455 §5.3: each masking key must be unpredictable from the ones before it, and every
    // key travels in clear in its frame header, so each one comes from the kernel: a seeded
    // generator's keys would give its state away. Without a key the frame is not sent.
    uint8_t key[4] = {};
    if (masked && !FillRandomBytes(key, sizeof key))
        return -1;
    uint8_t header[kMaxFrameHeader];
    const auto headerSize = static_cast<size_t>(
        BuildFrameHeader(header, opcode, masked, static_cast<uint64_t>(length), key));
    const size_t total = headerSize + static_cast<size_t>(length);
    const auto* body = static_cast<const uint8_t*>(payload);

    std::unique_ptr<uint8_t[]> frame; // a masked frame: header and masked payload
    iovec parts[2] = {};
    size_t count = 0;
    const bool secure = IsSecureSocket(socket);
    if (masked || secure) {
        // TLS takes the frame as one buffer too, so that it leaves as one record.
        frame.reset(new (std::nothrow) uint8_t[total]);
        if (!frame)
            return -1;
        std::memcpy(frame.get(), header, headerSize);
        if (masked) {
            for (int64_t i = 0; i < length; ++i)
                frame[headerSize + static_cast<size_t>(i)] = body[i] ^ key[i % 4];
        } else if (length > 0) {
            std::memcpy(frame.get() + headerSize, body, static_cast<size_t>(length));
        }
        parts[count++] = iovec{frame.get(), total};
    } else {
        parts[count++] = iovec{header, headerSize};
        if (length > 0)
            parts[count++] = iovec{const_cast<uint8_t*>(body), static_cast<size_t>(length)};
    }
    return SendOrQueueLocked(socket, parts, count, total) == HandOver::Accepted
               ? static_cast<int>(total)
               : -1;
}

} // namespace

std::mutex& SocketWriteLock(int socket) {
    const auto number = static_cast<size_t>(socket < 0 ? 0 : socket);
    return number < kOwnLocks ? ownLocks[number] : stripedLocks[number % kWriteStripes];
}

int WriteFrame(int socket, int opcode, int mask, const void* payload, int64_t length) {
    if (socket < 0)
        return -1;
    std::lock_guard lock(SocketWriteLock(socket));
    return WriteFrameLocked(socket, opcode, mask, payload, length);
}

int WriteFrameOnSlot(const std::atomic<int>& slot, int opcode, int mask, const void* payload,
                     int64_t length) {
    const int socket = slot.load();
    if (socket < 0)
        return -1;
    std::lock_guard lock(SocketWriteLock(socket));
    if (slot.load() != socket)
        return -1;
    return WriteFrameLocked(socket, opcode, mask, payload, length);
}

int SetKeepAlive(int socket) {
    int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        return -1;
    int idleSeconds = 20;
    int intervalSeconds = 10;
    if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0)
        return -1;
    if (setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) !=
        0)
        return -1;
    return 0;
}

} // namespace velanti
