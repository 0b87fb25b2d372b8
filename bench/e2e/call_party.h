// One SDK instance taking part in a timed call set-up: its event function marks the steps of the
// set-up on the current round's timeline and counts connections for the waiting side.
#pragma once

#include "setup_timeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velanti::bench {

// How long one set-up (or a link coming up) may take before the round counts as failed.
inline constexpr std::chrono::seconds kSetupLimit{20};

// The role's name ("device", "caller", ...) prefixes the steps the instance marks; the offering
// side marks "offer created", the answering side "answer created".
struct Party {
    explicit Party(const char* name, bool offers) : role(name), offerer(offers) {}

    const char* role;
    bool offerer;
    std::mutex mutex;
    std::condition_variable changed;
    SetupTimeline* timeline = nullptr; // under `mutex`: events keep coming after a round ends
    int connected = 0;
    bool linkUp = false;
};

// Points the party's events at `timeline` (nullptr: at none). Once it returns with nullptr, no
// event of the party touches the previous timeline any more, so that one may be destroyed.
void SetTimeline(Party& party, SetupTimeline* timeline);

// The SDK's event function for an instance created with its Party as user data; accepts every
// call request.
int OnPartyEvent(void* user, const char* peer, int type, uint32_t info, int flag, const void* data,
                 int size, int frameFlags, uint64_t timestamp);

template <typename Predicate> bool WaitFor(Party& party, Predicate done) {
    std::unique_lock lock(party.mutex);
    return party.changed.wait_for(lock, kSetupLimit, done);
}

int ConnectedCount(Party& party);

} // namespace velanti::bench
