/*
 * Records the SDK callbacks of one instance under a mutex and lets the benchmark thread wait on
 * them. OnEvent, the callback that receives the ledger as its user pointer, keeps a state per
 * peer, the order in which peers reach PEER_CONNECTED, the last call request and counters, and it
 * wakes waiters through changed_. The test calls MarkHungUp and MarkReleased after it hangs up a
 * peer or releases the instance, and any later event for that peer or instance counts as late.
 * Late events are counted without limit, but only the first kLateEventsKept are kept as text, each
 * with the peer's event history.
 */
#include "event_ledger.h"

#include <velanti_open.h>

namespace velanti::bench {
namespace {

constexpr size_t kLateEventsKept = 10;

bool EndsPeer(int type) {
    return type == DEVICE_EVENT_VIDEO_STOP || type == DEVICE_EVENT_AUDIO_STOP ||
           type == DEVICE_EVENT_PEER_CLOSED || type == DEVICE_EVENT_PEER_DISCONNECTED ||
           type == DEVICE_EVENT_PEER_FAILED;
}

bool StartsPeer(int type) {
    return type == DEVICE_EVENT_CALL_REQUEST || type == DEVICE_EVENT_OFFER_RECEIVED;
}

} // namespace

int EventLedger::OnEvent(void* user, const char* peer, int type, uint32_t, int, const void*, int,
                         int, uint64_t) {
    auto* ledger = static_cast<EventLedger*>(user);
    std::lock_guard lock(ledger->mutex_);
    if (ledger->released_) {
        ledger->Late(peer, type, "after the instance was released");
        return 0;
    }
    if (type == DEVICE_EVENT_LINK_UP)
        ledger->linkUp_ = true;
    // Only events of type CALL_REQUEST or above with a non-empty peer are tracked per peer.
    // LINK_UP and the other events only set flags and wake waiters.
    if (type >= DEVICE_EVENT_CALL_REQUEST && peer != nullptr && peer[0] != '\0') {
        const std::string text(peer);
        ledger->history_[text] += std::to_string(type) + " ";
        auto found = ledger->peers_.find(text);
        // A request or offer reopens the peer even from HungUp or Closed, so a reused peer text
        // starts clean.
        if (StartsPeer(type)) {
            // A request or offer names a new peer, even when the text was used before.
            ledger->peers_[text] = PeerState::Open;
            if (type == DEVICE_EVENT_CALL_REQUEST)
                ledger->lastRequested_ = text;
        } else if (found == ledger->peers_.end()) {
            ledger->peers_[text] = PeerState::Open;
            if (type == DEVICE_EVENT_CALL_REQUEST)
                ledger->lastRequested_ = text;
        } else if (found->second == PeerState::HungUp) {
            ledger->Late(peer, type, "after the peer was hung up");
        } else if (found->second != PeerState::Open && !EndsPeer(type)) {
            ledger->Late(peer, type,
                         found->second == PeerState::Closed
                             ? "after PEER_CLOSED"
                             : "after PEER_DISCONNECTED/PEER_FAILED");
        } else if (found->second == PeerState::Closed) {
            // The expiry sweep removes a closed peer at once and raises the stop and close
            // events again as it does.
            ++ledger->repeatedCloses_;
        }
        if (type == DEVICE_EVENT_AUDIO_FRAME)
            ++ledger->audioFrames_;
        // The transitions are: PEER_CLOSED moves any state except HungUp to Closed, and
        // DISCONNECTED or FAILED moves Open to Ending. HungUp stays until a new request or offer
        // arrives.
        auto& state = ledger->peers_[text];
        if (type == DEVICE_EVENT_PEER_CLOSED && state != PeerState::HungUp)
            state = PeerState::Closed;
        else if ((type == DEVICE_EVENT_PEER_DISCONNECTED || type == DEVICE_EVENT_PEER_FAILED) &&
                 state == PeerState::Open)
            state = PeerState::Ending;
        // Only a peer that is still Open is recorded. The order of connectedPeers_ is what
        // WaitConnected indexes.
        if (type == DEVICE_EVENT_PEER_CONNECTED && state == PeerState::Open)
            ledger->connectedPeers_.push_back(text);
    }
    ledger->changed_.notify_all();
    // The SDK gets 1 for every call request and 0 for every other event.
    return type == DEVICE_EVENT_CALL_REQUEST ? 1 : 0;
}

// Called from OnEvent with the mutex already held. history_[text] adds an empty entry when the
// peer has no history yet.
void EventLedger::Late(const char* peer, int type, const char* why) {
    ++late_;
    if (lateEvents_.size() >= kLateEventsKept)
        return;
    const std::string text = peer != nullptr ? peer : "";
    lateEvents_.push_back(name_ + ": event " + std::to_string(type) + " for [" + text + "] " + why +
                          "; its events: " + history_[text]);
}

void EventLedger::MarkHungUp(const std::string& peer) {
    std::lock_guard lock(mutex_);
    peers_[peer] = PeerState::HungUp;
}

void EventLedger::MarkReleased() {
    std::lock_guard lock(mutex_);
    released_ = true;
}

bool EventLedger::WaitLinkUp(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return linkUp_; });
}

// `since` is the value Connections returned before the call, and the result is the first peer
// connected after it. Example: with since 4, the fifth connection returns connectedPeers_[4]. A
// timeout returns an empty text.
std::string EventLedger::WaitConnected(int since, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit,
                           [&] { return static_cast<int>(connectedPeers_.size()) > since; }))
        return {};
    return connectedPeers_[static_cast<size_t>(since)];
}

int EventLedger::Connections() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(connectedPeers_.size());
}

std::string EventLedger::LastRequested() {
    std::lock_guard lock(mutex_);
    return lastRequested_;
}

int EventLedger::AudioFrames() {
    std::lock_guard lock(mutex_);
    return audioFrames_;
}

int EventLedger::RepeatedCloses() {
    std::lock_guard lock(mutex_);
    return repeatedCloses_;
}

int EventLedger::LateCount() {
    std::lock_guard lock(mutex_);
    return late_;
}

std::vector<std::string> EventLedger::LateEvents() {
    std::lock_guard lock(mutex_);
    return lateEvents_;
}

} // namespace velanti::bench
