/*
 * Fills a 16-byte buffer from the source, looping over short reads, and turns the bytes into a
 * PeerUuid with ReadUuid.
 */
#include "random_identity.h"

#include "byte_order.h"

#include <cerrno>
#include <cstdint>

namespace velanti::platform {

std::optional<PeerUuid> RandomIdentity(RandomSource source) {
    std::uint8_t bytes[kUuidSize];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = source(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte read sets EIO, so a caller that prints errno, as Router::Call does, still
        // gets a failure reason.
        if (n == 0)
            errno = EIO; // a source that gives nothing would be asked forever
        return std::nullopt;
    }
    return ReadUuid(bytes, 0);
}

} // namespace velanti::platform
