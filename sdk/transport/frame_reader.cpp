#include "frame_reader.h"

#include "runtime/byte_order.h"
#include "websocket_writer.h"

#include <cstring>

namespace velanti {
namespace {

void Unmask(uint8_t* payload, size_t length, const uint8_t* key) {
    for (size_t i = 0; i < length; ++i)
        payload[i] ^= key[i % 4];
}

void Consume(uint8_t* buffer, size_t& held, size_t consumed) {
    if (consumed == 0)
        return;
    std::memmove(buffer, buffer + consumed, held - consumed);
    held -= consumed;
}

} // namespace

//  RFC 6455 §5.2 base framing:
//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-------+-+-------------+-------------------------------+
//  |F|R|R|R| opcode|M| Payload len |    Extended payload length    |
//  |I|S|S|S|  (4)  |A|     (7)     |             (16/64)           |
//  |N|V|V|V|       |S|             |   (if payload len==126/127)   |
//  | |1|2|3|       |K|             |                               |
//  +-+-+-+-+-------+-+-------------+ - - - - - - - - - - - - - - - +
//  |     Extended payload length continued, if payload len == 127  |
//  + - - - - - - - - - - - - - - - +-------------------------------+
//  |                               |Masking-key, if MASK set to 1  |
//  +-------------------------------+-------------------------------+
//  | Masking-key (continued)       |          Payload Data         |
//  +-------------------------------- - - - - - - - - - - - - - - - +
FrameOutcome FrameReader(uint8_t* buffer, size_t& held, int socket, bool isClientEnd,
                         FrameMessageHook hook, void* hookArgument) {
    // Frames are consumed by advancing `start`; the unconsumed tail moves to the front once, on
    // return, rather than after every frame (which would make a burst of small frames quadratic).
    size_t start = 0;
    auto finish = [&](FrameOutcome outcome) {
        Consume(buffer, held, start);
        return outcome;
    };
    while (held - start >= 2) {
        uint8_t* frame = buffer + start;
        const size_t available = held - start;
        const uint8_t first = frame[0];
        const bool fin = (first & 0x80) != 0;
        const int opcode = first & 0x0F;
        if (!fin || (first & 0x70) != 0 || opcode == OPCODE_CLOSE)
            return finish(FrameOutcome::ProtocolError);
        const bool masked = (frame[1] & 0x80) != 0;
        const size_t l7 = frame[1] & 0x7F;

        if (opcode == OPCODE_PING) {
            // Control frames carry at most 125 bytes; a longer L7 is still counted as given.
            const size_t frameSize = 2 + l7 + (masked ? 4 : 0);
            if (available < frameSize)
                return finish(FrameOutcome::NeedMore);
            uint8_t* payload = frame + 2 + (masked ? 4 : 0);
            if (masked)
                Unmask(payload, l7, frame + 2);
            WriteFrame(socket, OPCODE_PONG, isClientEnd ? 1 : 0, payload, static_cast<int64_t>(l7));
            start += frameSize;
            continue;
        }

        if (l7 == 127)
            return finish(FrameOutcome::TooLong);
        size_t offset = 2;
        size_t length = l7;
        if (l7 == 126) {
            if (available < 4)
                return finish(FrameOutcome::NeedMore);
            length = LoadBe16(frame + 2);
            offset = 4;
        }
        const uint8_t* key = frame + offset;
        if (masked)
            offset += 4;
        const size_t frameSize = offset + length;
        if (available < frameSize)
            return finish(FrameOutcome::NeedMore);
        uint8_t* payload = frame + offset;
        if (masked)
            Unmask(payload, length, key);
        if (hook != nullptr && hook(hookArgument, payload, static_cast<int>(length)) != 0)
            return finish(FrameOutcome::Refused);
        start += frameSize;
    }
    return finish(FrameOutcome::NeedMore);
}

} // namespace velanti
