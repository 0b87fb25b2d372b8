#include "peer_texts.h"

#include <cstring>

namespace velanti::app {

namespace {
std::string Bounded(const char* text) {
    return std::string(text, strnlen(text, PeerTexts::kMaxLength));
}
} // namespace

void PeerTexts::SetCurrentPeer(const char* peer) {
    std::lock_guard<std::mutex> hold(lock_);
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

} // namespace velanti::app
