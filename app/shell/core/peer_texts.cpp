/*
 * Holds three peer names under one mutex, each cut to kMaxLength bytes. Every check-and-change of
 * the call peer (claim, concern, end) happens under a single lock, so two threads cannot both take
 * the call. Call peers compare without regard to ASCII case.
 */
#include "peer_texts.h"

#include <strings.h>

#include <cstring>

namespace velanti::app {

namespace {
// Copies up to the first NUL or kMaxLength bytes, so the text need not be terminated within that
// bound. `text` must not be null.
std::string Bounded(const char* text) {
    return std::string(text, strnlen(text, PeerTexts::kMaxLength));
}
// Both sides are cut at kMaxLength, so a peer name longer than 127 bytes matches a held name equal
// to its first 127 bytes.
bool SamePeer(const std::string& held, const char* peer) {
    return strncasecmp(held.c_str(), peer, PeerTexts::kMaxLength) == 0 &&
           held.size() == strnlen(peer, PeerTexts::kMaxLength);
}
} // namespace

void PeerTexts::SetCurrentPeer(const char* peer) {
    std::lock_guard<std::mutex> hold(lock_);
    // The hang-up peer is cleared even when `peer` is null.
    hangupPeer_.clear();
    if (peer != nullptr) {
        hangupPeer_ = Bounded(peer);
        calledPeer_ = hangupPeer_;
    }
}

std::string PeerTexts::CalledPeer() const {
    std::lock_guard<std::mutex> hold(lock_);
    return calledPeer_;
}

std::string PeerTexts::HangupPeer() const {
    std::lock_guard<std::mutex> hold(lock_);
    return hangupPeer_;
}

void PeerTexts::SetCalledPeer(const std::string& peer) {
    std::lock_guard<std::mutex> hold(lock_);
    calledPeer_ = Bounded(peer.c_str());
}

void PeerTexts::ClearCalledPeer() {
    std::lock_guard<std::mutex> hold(lock_);
    calledPeer_.clear();
}

bool PeerTexts::ClaimCall(const char* peer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (callPeer_.empty()) {
        if (peer != nullptr) {
            callPeer_ = Bounded(peer);
        }
        return true;
    }
    // With "Alice" held, "ALICE" returns true and "Bob" returns false, and the held name stays as
    // it was in both cases.
    return peer != nullptr && SamePeer(callPeer_, peer);
}

bool PeerTexts::ConcernsCall(const char* peer) const {
    std::lock_guard<std::mutex> hold(lock_);
    return callPeer_.empty() || peer == nullptr || SamePeer(callPeer_, peer);
}

bool PeerTexts::EndCall(const char* peer) {
    std::lock_guard<std::mutex> hold(lock_);
    // A null peer frees the call whoever holds it, not only a matching holder.
    if (callPeer_.empty() || peer == nullptr) {
        callPeer_.clear();
        return true;
    }
    if (!SamePeer(callPeer_, peer)) {
        return false;
    }
    callPeer_.clear();
    return true;
}

void PeerTexts::ClearCall() {
    std::lock_guard<std::mutex> hold(lock_);
    callPeer_.clear();
}

std::string PeerTexts::CallPeer() const {
    std::lock_guard<std::mutex> hold(lock_);
    return callPeer_;
}

} // namespace velanti::app
