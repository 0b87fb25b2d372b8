#include "random_bytes.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace velanti {

bool FillRandomBytesFrom(RandomSource source, void* out, size_t size) {
    auto* at = static_cast<uint8_t*>(out);
    size_t left = size;
    while (left > 0) {
        // GRND_NONBLOCK: before the pool is ready the answer is EAGAIN, a failure, not a wait.
        const ssize_t got = source(at, left, GRND_NONBLOCK);
        if (got > 0 && static_cast<size_t>(got) <= left) {
            // Large requests may be served in parts.
            at += got;
            left -= static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return false; // any other error, or no bytes: asking again would only spin
    }
    return true;
}

bool FillRandomBytes(void* out, size_t size) {
    return FillRandomBytesFrom(getrandom, out, size);
}

} // namespace velanti
