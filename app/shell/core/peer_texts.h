// The two peer texts of the main window: the peer whose device-list row shows "挂断" and the peer
// the hang-up button ends. Written by SDK event threads (a peer starts or connects) and by the
// window thread; a lock keeps each read and write whole.
#pragma once

#include <mutex>
#include <string>

namespace velanti::app {

class PeerTexts {
public:
    static constexpr size_t kMaxLength = 127; // both fields hold 128 bytes with the terminator

    // A peer became current: the hang-up peer is cleared, and when a peer is given both texts
    // name it. With none, the called peer stays as it was.
    void SetCurrentPeer(const char* peer);

    std::string CalledPeer() const;
    std::string HangupPeer() const;
    void SetCalledPeer(const std::string& peer);
    void ClearCalledPeer();

private:
    mutable std::mutex lock_;
    std::string calledPeer_;
    std::string hangupPeer_;
};

} // namespace velanti::app
