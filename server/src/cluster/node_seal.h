// Node messages travel through Redis, where anyone with access to Redis could publish one in a
// node's name. Each message is therefore sealed with the cluster secret every node reads from its
// own file: an HMAC-SHA256 over the channel it is published on, the message (its kind and
// sender included), the sending time and a number the sender never repeats. A receiver drops a
// message whose seal does not verify, that was sealed for another channel, that is older or
// newer than the replay window, or whose seal it has already seen within that window.
//
// The trailer after the message:
//
//   offset  size  field
//   0       8     sending time, milliseconds since 1970 (little-endian)
//   8       8     sequence number of the sender (little-endian), random start per run
//   16      32    HMAC-SHA256(secret, len(channel) as u16 | channel | message | bytes 0..15)
#pragma once

#include "cluster/bounded_map.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velanti::platform {

class NodeSeal {
public:
    using WallClock = std::chrono::system_clock;

    static constexpr std::size_t kTrailerSize = 48;
    // Senders' clocks may differ by this much; a seal seen once is remembered this long twice.
    static constexpr std::chrono::seconds kWindow{30};
    // The shortest secret a node accepts: 32 bytes, the strength of the MAC.
    static constexpr std::size_t kMinSecret = 32;

    // `firstSequence` starts this sender's numbering (random in a real run).
    NodeSeal(std::string secret, std::uint64_t firstSequence);

    std::string Seal(std::string_view channel, std::string message,
                     WallClock::time_point now = WallClock::now());

    enum class Verdict { Ok, Short, BadMac, Stale, Replayed };
    struct Opened {
        Verdict verdict = Verdict::Short;
        std::string_view message; // the bytes before the trailer when Ok
    };
    Opened Open(std::string_view channel, std::string_view sealed,
                WallClock::time_point now = WallClock::now());

private:
    std::string Mac(std::string_view channel, std::string_view messageAndStamp) const;

    std::string secret_;
    std::uint64_t sequence_;
    // Seals already accepted, until they are too old to pass the window anyway.
    BoundedMap<std::string, bool, std::hash<std::string>> seen_;
};

const char* VerdictText(NodeSeal::Verdict v);

} // namespace velanti::platform
