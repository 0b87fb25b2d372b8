// Feeds arbitrary bytes, in arbitrary pieces, to the WebSocket frame reader.
#include "transport/frame_reader.h"

#include <cstring>
#include <vector>

using namespace velanti;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> buffer(kReceiveBufferSize);
    if (size == 0)
        return 0;
    // The first byte chooses the piece size, so frames split across reads are explored too.
    const size_t piece = 1 + data[0] % 64;
    size_t held = 0;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        if (held + n >= kReceiveBufferSize)
            break;
        std::memcpy(buffer.data() + held, data + at, n);
        held += n;
        const FrameOutcome outcome = FrameReader(
            buffer.data(), held, -1, data[0] & 1,
            [](void*, uint8_t* payload, int length) {
                volatile uint8_t sink = length > 0 ? payload[length - 1] : 0;
                (void)sink;
                return 0;
            },
            nullptr);
        if (outcome != FrameOutcome::NeedMore)
            break;
    }
    return 0;
}
