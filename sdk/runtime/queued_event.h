// QueuedEvent: an event raised while its thread held the instance lock, kept until that thread
// lets go of the lock and raises it then.
#pragma once

#include "peer_entry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velanti {

// A reference to a peer entry, given back by the deleter that took it (the peer table's).
using PeerEntryHold = std::unique_ptr<PeerEntry, void (*)(PeerEntry*)>;

struct QueuedEvent {
    // The entry the event is about while it is in the instance's table, with a reference of its
    // own: an event whose entry was closed before its turn (the application hung the peer up
    // from an earlier event) is dropped, like the rest of the work for that peer.
    PeerEntryHold about{nullptr, nullptr};
    // Copies of what the event carries: the raising code's buffers are gone by delivery time.
    bool hasPeer = false;
    std::string peer;
    int eventType = 0;
    uint32_t info = 0;
    int flag = 0;
    bool hasData = false;
    std::vector<uint8_t> data;
    int frameFlags = 0;
    uint64_t timestamp = 0;
};

} // namespace velanti
