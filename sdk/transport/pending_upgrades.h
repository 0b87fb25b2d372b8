// Connections a LAN service has accepted and not yet upgraded. They wait beside the current
// client, each with its own bytes and a deadline, so that a connection that never completes an
// authorised upgrade (a bare connect, a slow or malformed request, a wrong key proof) costs the
// current client and its calls nothing. The set is small and bounded: when it is full, the
// connection that has waited longest makes room for the newcomer.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velanti {

struct PendingUpgrade {
    int socket = -1;
    // The request head as received so far, room for kMaxHandshakeHead bytes and a zero.
    std::unique_ptr<uint8_t[]> bytes;
    size_t held = 0;
    std::chrono::steady_clock::time_point deadline;
    char peer[INET_ADDRSTRLEN + 8] = {}; // "address:port" for the diagnostic log
};

class PendingUpgrades {
public:
    static constexpr size_t kCapacity = 8;
    // A request head must be complete this long after the connection was accepted.
    static constexpr std::chrono::milliseconds kUpgradeTime{5000};
    // Bytes of a request head a pending connection keeps (kMaxHandshakeHead).
    static const size_t kHeadCapacity;

    PendingUpgrades() = default;
    ~PendingUpgrades() { CloseAll(); }
    PendingUpgrades(const PendingUpgrades&) = delete;
    PendingUpgrades& operator=(const PendingUpgrades&) = delete;

    // Takes an accepted connection (closed when no memory is left for it). When the set is full,
    // the oldest connection is closed first.
    void Add(int socket, std::chrono::steady_clock::time_point now);

    size_t Size() const { return entries_.size(); }
    PendingUpgrade& operator[](size_t index) { return entries_[index]; }

    // Closes the connection at `index` and removes it; entries before it keep their index.
    void Close(size_t index);
    // Removes the entry at `index` and hands its socket over (not closed).
    int Release(size_t index);
    // Closes every connection whose deadline has passed.
    void CloseExpired(std::chrono::steady_clock::time_point now);
    // The earliest deadline, if any connection waits.
    std::optional<std::chrono::steady_clock::time_point> NearestDeadline() const;
    void CloseAll();

private:
    std::vector<PendingUpgrade> entries_; // in the order they were accepted
};

} // namespace velanti
