// What a node counts about its links and its cluster, for whoever reports it (a metrics page,
// a log line). Written on the I/O thread, readable from any thread: every field is an atomic
// and stands on its own, so a reader may see one field a moment newer than another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velanti::platform {

struct ClusterCounters {
    // Logins answered with a refusal (or, past the login budget, left unanswered), by reason.
    struct LoginRefusals {
        std::atomic<std::uint64_t> invalidId{0};   // all-zero identity
        std::atomic<std::uint64_t> notAllowed{0};  // token or allow-list forbids it
        std::atomic<std::uint64_t> idInUse{0};     // a caller identity, here or on another node
        std::atomic<std::uint64_t> rateLimited{0}; // the link logs in faster than its budget
    };
    LoginRefusals loginsRefused;
    // Calls answered with anything but Ok (offline, not allowed, too fast, Redis away).
    std::atomic<std::uint64_t> callsRefused{0};
    // Device-list queries dropped because the link asked faster than its budget.
    std::atomic<std::uint64_t> listsRefused{0};
    // Connections refused because their address already holds its share.
    std::atomic<std::uint64_t> connectionsRefused{0};
    // Node messages dropped because their seal did not verify (forged, replayed, stale).
    std::atomic<std::uint64_t> nodeMessagesRejected{0};
    // Redis commands that passed their deadline.
    std::atomic<std::uint64_t> redisTimeouts{0};
    // True while this node serves alone because Redis is unreachable or stalled.
    std::atomic<bool> redisAway{false};
    // Other nodes this node currently counts as live.
    std::atomic<std::size_t> knownNodes{0};
};

} // namespace velanti::platform
