/*
 * Keeps accepted connections waiting for their upgrade request in a vector in accept order, each
 * with its own head buffer, deadline and peer label. When the set is full, Add closes index 0, the
 * longest waiting, before adding the newcomer. Close and Release both remove by index; Close also
 * closes the socket, while Release hands it on.
 */
#include "pending_upgrades.h"

#include "socket_wait.h"
#include "websocket_handshake.h"

#include <cstdio>
#include <new>
#include <sys/socket.h>

namespace velanti {
namespace {

// An address that cannot be read, or is not IPv4, keeps "?" and the zeroed port, giving "?:0".
void DescribePeer(int socket, char (&out)[INET_ADDRSTRLEN + 8]) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    char text[INET_ADDRSTRLEN] = "?";
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET)
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    snprintf(out, sizeof out, "%s:%u", text, static_cast<unsigned>(ntohs(address.sin_port)));
}

} // namespace

const size_t PendingUpgrades::kHeadCapacity = kMaxHandshakeHead;

void PendingUpgrades::Add(int socket, std::chrono::steady_clock::time_point now) {
    if (entries_.size() >= kCapacity)
        Close(0);
    PendingUpgrade entry;
    // One byte beyond kHeadCapacity leaves room for the terminating zero.
    entry.bytes.reset(new (std::nothrow) uint8_t[kHeadCapacity + 1]);
    if (entry.bytes == nullptr) {
        CloseSocket(socket);
        return;
    }
    entry.socket = socket;
    entry.deadline = now + kUpgradeTime;
    DescribePeer(socket, entry.peer);
    entries_.push_back(std::move(entry));
}

void PendingUpgrades::Close(size_t index) {
    CloseSocket(entries_[index].socket);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

int PendingUpgrades::Release(size_t index) {
    const int socket = entries_[index].socket;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    return socket;
}

void PendingUpgrades::CloseExpired(std::chrono::steady_clock::time_point now) {
    // Walking backwards means an erase only shifts entries already checked.
    for (size_t i = entries_.size(); i-- > 0;) {
        if (entries_[i].deadline <= now)
            Close(i);
    }
}

std::optional<std::chrono::steady_clock::time_point> PendingUpgrades::NearestDeadline() const {
    std::optional<std::chrono::steady_clock::time_point> nearest;
    for (const PendingUpgrade& entry : entries_) {
        if (!nearest || entry.deadline < *nearest)
            nearest = entry.deadline;
    }
    return nearest;
}

void PendingUpgrades::CloseAll() {
    for (PendingUpgrade& entry : entries_)
        CloseSocket(entry.socket);
    entries_.clear();
}

} // namespace velanti
