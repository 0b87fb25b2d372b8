// Feeds arbitrary bytes, in arbitrary pieces, to the client link's reading of the upgrade answer,
// as its loop does: the head end is searched in each new piece, the head is judged (a 401 tells a
// refusal of the link's credentials), and the bytes behind an accepted head go to the frame
// reader as the first frames of the link.
#include "transport/frame_reader.h"
#include "transport/http_fields.h"
#include "transport/websocket_handshake.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

using namespace velanti;

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> buffer(kReceiveBufferSize);
    if (size == 0 || size - 1 >= kReceiveBufferSize)
        return 0;
    const size_t piece = 1 + data[0] % 32;
    const size_t length = size - 1;
    std::memcpy(buffer.data(), data + 1, length);
    const std::optional<size_t> whole = FindHeadEnd(buffer.data(), length);

    size_t held = 0;
    std::optional<size_t> found;
    while (held < length && !found) {
        const size_t searched = held;
        held = std::min(held + piece, length);
        found = FindHeadEnd(buffer.data(), held, searched);
    }
    Require(found == whole);
    if (!found)
        return 0;
    const std::string_view head(reinterpret_cast<const char*>(buffer.data()), *found);
    // The status a refused answer is told apart by: three digits of the status line, or none.
    const int status = AnswerStatusCode(head);
    Require(status == -1 || (status >= 0 && status <= 999 &&
                             head.substr(9, 3) == std::to_string(status + 1000).substr(1)));
    if (!IsUpgradeAnswerAccepted(head))
        return 0;
    Require(status == 101);
    Require(head.starts_with("HTTP/1.1 101 "));

    // Frames behind the answer stay for the frame reader, which runs as the client end.
    size_t rest = length - *found;
    std::memmove(buffer.data(), buffer.data() + *found, rest);
    FrameReader(
        buffer.data(), rest, -1, true,
        [](void*, uint8_t* payload, int n) {
            volatile uint8_t sink = n > 0 ? payload[n - 1] : 0;
            (void)sink;
            return 0;
        },
        nullptr);
    return 0;
}
